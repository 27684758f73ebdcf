// The cookie database of a network session, checked before WebKit opens it.
// WebKit (through libsoup) keeps cookies in memory only when the file it is
// given is not a database it can read, and says so only in a warning: the
// sign-in would then be lost at every quit, for good. A file that fails the
// check is moved aside (kept, renamed) so that a new database is started.
#pragma once

#include <optional>
#include <string>

namespace velmiro::platform {

// Whether `file` can be used as it is: absent or empty (SQLite starts it), or
// a SQLite database whose header agrees with its length and that passes
// SQLite's quick check. A database another process holds locked counts as
// usable: it is not ours to judge then.
bool cookieDatabaseUsable(const std::string& file);

// When `file` is not usable: renames it (and its journal files) to
// "<file>.damaged-<UTC time>" and returns that name; none when it is usable
// or cannot be moved.
std::optional<std::string> setAsideUnusableCookieDatabase(const std::string& file);

}  // namespace velmiro::platform
