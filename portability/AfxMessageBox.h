#pragma once

// Windows-style message boxes over QMessageBox. Kept out of the core library
// so that programs and tests on QtCore alone never link QtWidgets.
//
// The low four bits of type choose the buttons, 0x100 and 0x200 make the
// second or third button the default, and 0x10-0x40 choose the icon (none:
// a box without an icon). The result is the Windows number of the button
// pressed: OK 1, Cancel 2, Abort 3, Retry 4, Ignore 5, Yes 6, No 7; Escape,
// or no QApplication to show the box with, gives 0.
// Runs a modal event loop: GUI thread only.

int AfxMessageBox(const wchar_t* text, unsigned type = 0, unsigned helpId = 0);

// Shows the AfxLoadString text of id; a helpId of 0xFFFFFFFF stands for id.
int AfxMessageBox(unsigned id, unsigned type = 0, unsigned helpId = 0xFFFFFFFF);
