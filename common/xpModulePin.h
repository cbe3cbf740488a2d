// xpPinLibraryModule: keeps the library's own module mapped until the process ends.
//
// The library's threads (queues, pool worker, session loops) run its code for the rest of the
// process, and nothing a library thread may touch is ever destroyed. A host that unloads the
// library while they run (FreeLibrary on Windows, as .NET hosts do when they release a native
// library) would pull that code from under them. Joining them at unload is not possible
// either: DLL_PROCESS_DETACH runs under the loader lock, which every thread needs to end.
// So the module is pinned once, before the first library thread starts: an unload then
// leaves it in place (a later load gets the same instance back), and the threads end with
// the process. Any thread; later calls do nothing.
#pragma once

void xpPinLibraryModule();
