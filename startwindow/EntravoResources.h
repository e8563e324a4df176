#pragma once

// Registers the compiled-in images (":/Resources/..."). The linker drops a
// static library's resource object unless something calls into it; every
// user calls this first. Any thread, any number of times.
void InitEntravoResources();
