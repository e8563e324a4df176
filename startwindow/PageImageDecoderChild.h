#pragma once

// The image decoder's side of CPageImageDecoder, the whole of
// entravo-image-decode's main: decodes the images that arrive on standard
// input, one after another, each with its format's reader alone, and hands
// back their pixels on standard output (the wire is in PageImageDecoder.h).
// It reads nothing but its standard input: no file, no network. It keeps
// the discipline of the page's children (PageChildLimits.h): it dies with
// the window, each decode is timed by its own CPU clock, and beyond what it
// takes to start it may take only the memory limit of address space; one
// that cannot set that limit decodes nothing (pagechild::kExitNoMemoryLimit).
// Past a limit it answers so, and ends.

int RunPageImageDecoder(int argc, char** argv);
