/*
 * Turns the start's recovery outcome into sentences in the current resource language, each built
 * from a string-table template filled by format_text. recoveredText and leftAloneText make one
 * sentence per undone run or ignored journal, and stateRefusalText gives the reason a state folder
 * cannot be used. tellRecovery joins them: a refusal is returned at once, otherwise each undone
 * run and then each journal left alone goes to the caller's `say`. LoadResString gives empty texts
 * while no known language is set, so set_resource_lang must come first.
 */
#include "app/recovery_notes.h"

#include "app/installer_logic.h"
#include "app/string_resources.h"
#include "platform/text_utils.h"

namespace {

// At most this many paths in one text: a line stays readable.
constexpr size_t kPathsShown = 5;

// Maps a doubt to its string key; kDamaged falls to the final return, which also catches any value
// outside the listed enumerators, so a key is always returned.
const char* doubtKey(JournalDoubt doubt) {
  switch (doubt) {
    case JournalDoubt::kOlderVersion:
      return "IDS_DOUBT_OLDER";
    case JournalDoubt::kNotOwned:
      return "IDS_DOUBT_NOTOWNED";
    case JournalDoubt::kOpenToOthers:
      return "IDS_DOUBT_OPEN";
    case JournalDoubt::kLink:
      return "IDS_DOUBT_LINK";
    case JournalDoubt::kNotRegistered:
      return "IDS_DOUBT_UNREGISTERED";
    case JournalDoubt::kSecretMismatch:
      return "IDS_DOUBT_SECRET";
    case JournalDoubt::kDirectoryMoved:
      return "IDS_DOUBT_MOVED";
    case JournalDoubt::kDamaged:
      break;
  }
  return "IDS_DOUBT_DAMAGED";
}

}  // namespace

WString recoveredText(const RecoveryReport& report) {
  // A complete undo fills the template with the directory alone; a partial one also names the
  // folder that keeps what could not go back.
  WString text = report.complete
                     ? format_text(LoadResString("IDS_RECOVERED"), {report.directory})
                     : format_text(LoadResString("IDS_RECOVERED_PARTLY"), {report.directory, display_path(report.keptIn)});
  if (!report.skipped.empty()) {
    WString paths;
    // Joins at most kPathsShown skipped paths with ", "; with 7 skipped the text lists the first
    // five, then ", …".
    for (size_t i = 0; i < report.skipped.size() && i < kPathsShown; ++i) {
      if (!paths.empty()) paths += u", ";
      paths += display_path(report.skipped[i].path);
    }
    // Exactly five skipped paths are all shown, with no ellipsis.
    if (report.skipped.size() > kPathsShown) paths += u", \u2026";
    // The skipped list goes after a space, as a second sentence after the main one.
    text += u" " + format_text(LoadResString("IDS_RECOVERY_NOTREACHED"), {paths});
  }
  return text;
}

WString leftAloneText(const IgnoredJournal& journal) {
  return format_text(LoadResString("IDS_JOURNAL_LEFT"),
                     {display_path(journal.path), LoadResString(doubtKey(journal.doubt))});
}

WString stateRefusalText(StateRefusal refusal, const std::string& path, int error) {
  WString why;
  // kNone and kNoLocation give an empty text; kCannotMake gives the system's text for `error`.
  // Link and not-owned reuse the journal doubt texts.
  switch (refusal) {
    case StateRefusal::kNone:
    case StateRefusal::kNoLocation:
      return WString();
    case StateRefusal::kLink:
      why = LoadResString("IDS_DOUBT_LINK");
      break;
    case StateRefusal::kNotDirectory:
      why = LoadResString("IDS_STATE_NOTDIR");
      break;
    case StateRefusal::kNotOwned:
      why = LoadResString("IDS_DOUBT_NOTOWNED");
      break;
    case StateRefusal::kOthersMayWrite:
      why = LoadResString("IDS_STATE_OPEN");
      break;
    case StateRefusal::kCannotMake:
      why = system_error_text(error);
      break;
  }
  return format_text(LoadResString("IDS_ERROR_STATEDIR"), {display_path(path), why});
}

WString tellRecovery(const install::StartRecovery& recovery, const std::function<void(const WString&)>& say) {
  // Checked first, so a refused start says nothing of undone runs. Undone runs are told before
  // ignored journals.
  if (recovery.refusal != StateRefusal::kNone) {
    return stateRefusalText(recovery.refusal, recovery.failedPath, recovery.error);
  }
  for (const RecoveryReport& report : recovery.undone) say(recoveredText(report));
  for (const IgnoredJournal& journal : recovery.untold) say(leftAloneText(journal));
  return WString();
}

void tellForeignJournals(const std::vector<IgnoredJournal>& journals, const std::function<void(const WString&)>& say) {
  for (const IgnoredJournal& journal : journals) say(leftAloneText(journal));
}
