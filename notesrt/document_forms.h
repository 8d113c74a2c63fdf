// The names of the two kinds of document that quillmar and the tools pass
// between them through databases: the log database that quillmar walks
// (written by the runtime's log view, notesctl's generate and import), and
// the report documents that quillmar -f stores (read back by
// quillmar-report). Header only, constants of plain character arrays, so
// that the program, the runtime and the tools all spell them from here.
#ifndef QUILLMAR_NOTESRT_DOCUMENT_FORMS_H_
#define QUILLMAR_NOTESRT_DOCUMENT_FORMS_H_

#include <cstddef>
#include <cstdint>

namespace notesrt::forms {

// The item that names a document's form, which views select by.
inline constexpr char kFormItem[] = "Form";

// --- the log database -----------------------------------------------------
// Its view, the form the view selects and the item it sorts by; a log
// document's first and last times and its lines.
inline constexpr char kLogView[] = "Miscellaneous Events";
inline constexpr char kLogForm[] = "Events";
inline constexpr char kLogStartTime[] = "StartTime";
inline constexpr char kLogFinishTime[] = "FinishTime";
inline constexpr char kLogEvents[] = "Events";

// --- the report documents of quillmar -f ------------------------------------
// One document per client release level.
inline constexpr char kReportForm[] = "Quillmar";
inline constexpr char kReportServerName[] = "ServerName";  // the ID that ran it
inline constexpr char kReportReleaseLevel[] = "ReleaseLevel";
inline constexpr char kReportNumClients[] = "NumClients";
inline constexpr char kReportClientList[] = "ClientList";
inline constexpr char kReportDateofRun[] = "DateofRun";
inline constexpr char kReportProgLevel[] = "ProgLevel";
// The entry that takes the place of the rest of "ClientList" when a run is
// stopped while it writes the list.
inline constexpr char kReportTruncationMarker[] = "List truncated - program terminating!";

// The length of one of these names without its NUL, for the calls that take
// a length.
template <std::size_t N>
constexpr std::uint16_t NameLength(const char (&)[N]) {
  static_assert(N > 1 && N <= 0x10000);
  return static_cast<std::uint16_t>(N - 1);
}

}  // namespace notesrt::forms

#endif  // QUILLMAR_NOTESRT_DOCUMENT_FORMS_H_
