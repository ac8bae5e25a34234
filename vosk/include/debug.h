// Tracing for development builds: compile with -DVOSK_DEBUG to have the
// engine describe what it installs and frees on standard error. Standard
// output belongs to the exit report alone, so traces never go there.
#pragma once

#ifdef VOSK_DEBUG
#include <cstdio>
#define VOSK_TRACE(...) (std::fprintf(stderr, "vosk: " __VA_ARGS__))
#else
#define VOSK_TRACE(...) ((void)0)
#endif
