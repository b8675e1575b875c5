// Language files: 40 reply texts per language, one text line per slot. The built-in
// English language LANGS heads the list; one file may be marked as the default and then
// replaces the built-in texts it reaches.
#pragma once

#include <string>
#include <tuple>

#include "orvek/core/records.h"

namespace orvek {

inline constexpr size_t kLangPiece = 79;  // longest line of a language file

// The reply texts by slot. The numbers are the order of the lines of a language file (and
// of the built-in English texts), so they never change; the comments give the English text.
enum class LangText : int {
  kAka = 0,              // aka
  kArea,                 // Area
  kStatus,               // Status
  kReplySubject,         // Your Orvek Request
  kUnlinked,             // Unlinked
  kAlreadyUnlinked,      // Already unlinked
  kLevelTooLow,          // Unchanged-Level too low
  kNotInGroup,           // Unchanged-Not in group
  kNotFound,             // Not found
  kNotRescanned,         // Not rescaned (Area not linked)
  kRescanUnavailable,    // Rescan not available
  kRescanned,            // Rescaned
  kAlreadyLinked,        // Already linked
  kMaxNodes,             // Sorry, maximum nodes/area reached
  kNoMoreAreas,          // Sorry, your node cannot request additional areas
  kAdded,                // Added
  kAreasAvailableFrom,   // Areas available from
  kLinkedMarkNote,       // Note, a '*' indicates you're linked with that area.
  kHelpSubject,          // Orvek Help
  kLinkedListSubject,    // Linked Area List Request
  kUnlinkedListSubject,  // Unlinked Area List Request
  kAreaListSubject,      // Area List Request
  kNodeUnknown,          // Your node is unknown!
  kAskToBeAdded,         // Please netmail the sysop and ask to be added.
  kBadPassword,          // Your password of is incorrect!
  kCannotForward,        // Sorry, your node cannot area forward.
  kForwarded,            // Area forwarded.
  kPassword,             // Password
  kChanged,              // Changed
  kLanguage,             // Language
  kUnknownLanguage,      // Unknown language
  kCannotChange,         // You cannot change your settings!
  kForwardListSubject,   // Forward Requests List
  kAlsoAvailable,        // Also available:
  kForwardedRequests,    // Fowarded Requests:
  kRequestForwardedTo,   // request forwarded to
  kCheckLinkedAreas,     // Please check the following list against your EchoMail control file.
  kLinkedAreasSubject,   // Your linked areas
  kDroppedAreas,         // Unfortunately the following area(s) have been dropped:
  kKilledAreasSubject,   // Killed areas
};
static_assert(static_cast<size_t>(LangText::kKilledAreasSubject) + 1 ==
              std::tuple_size_v<decltype(lang_t::text)>);

// The text of a slot; a slot without text falls back to the default language.
inline const std::string& langtext(const Orvek& o, const lang_t* l, LangText slot) {
  return langtext(o, l, static_cast<int>(slot));
}

// Loads the language file `path` under the name `name` (its first 3 characters); `deflt`
// makes it the default language. Problems are logged with "?" and the line has no effect.
void loadlang(Orvek& o, const std::string& path, const std::string& name, bool deflt);

// The first language, from LANGS along the list, whose name matches `name` in its first
// 3 characters, case ignored; null when none does.
lang_t* findlang(Orvek& o, const std::string& name);

}  // namespace orvek
