// Preloaded into kubivo by the window tests: shared libraries stay loaded until the process ends.
// The GL driver keeps memory that only its own globals point to; once dlclose unmaps those globals,
// LeakSanitizer would report that memory as lost, with no name left to say whose it was. Keeping the
// driver loaded leaves the leak check on for everything else.
extern "C" int dlclose(void*) { return 0; }
