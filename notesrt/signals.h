// The stop signals: StartNotesRuntime installs handlers of SIGINT, SIGTERM and
// SIGHUP that only note the signal; the stop check reads it from here.
#ifndef QUILLMAR_NOTESRT_SIGNALS_H_
#define QUILLMAR_NOTESRT_SIGNALS_H_

namespace notesrt {

// True once SIGINT, SIGTERM or SIGHUP arrived since StartNotesRuntime.
bool StopSignalReceived();

}  // namespace notesrt

#endif  // QUILLMAR_NOTESRT_SIGNALS_H_
