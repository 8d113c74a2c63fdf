// The run's messages to the event log.
#ifndef QUILLMAR_RUN_EVENT_MESSAGE_H_
#define QUILLMAR_RUN_EVENT_MESSAGE_H_

#include "notesapi/notesapi.h"
#include "run/run_options.h"
#include "run/run_state.h"

// One event-log message in the run's convention: type 1, the run's event
// level, category "Events", two zeros, and argv[0] as the first value. The
// format must begin with "Notes API %s - ". A macro, so that the compiler
// checks every format against its values.
#define QUILLMAR_LOG_EVENT(format, ...)                                           \
  ((void)LogEvent(1, ::quillmar::run::Options.eventLevel, "Events", 0, 0, format, \
                  ::quillmar::run::ProgramName __VA_OPT__(, ) __VA_ARGS__))

#endif  // QUILLMAR_RUN_EVENT_MESSAGE_H_
