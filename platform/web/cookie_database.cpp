#include "platform/web/cookie_database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

namespace velmiro::platform {
namespace {

constexpr std::size_t kHeaderBytes = 100;
constexpr char kMagic[] = "SQLite format 3";  // and its terminating zero: 16 bytes

std::uint32_t bigEndian(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

// The header's own account of the file: its magic, a page size SQLite can
// have, and (where the header's page count is current) at least that many
// pages present.
bool headerAgrees(const std::string& file, std::uint64_t size) {
  unsigned char header[kHeaderBytes];
  std::ifstream in(file, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(header), kHeaderBytes)) return false;
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return false;
  std::uint32_t pageSize = bigEndian(header + 16, 2);
  if (pageSize == 1) pageSize = 65536;
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) return false;
  std::uint32_t pages = bigEndian(header + 28, 4);
  bool countCurrent = bigEndian(header + 24, 4) == bigEndian(header + 92, 4);
  return !(countCurrent && pages > 0 && size < static_cast<std::uint64_t>(pages) * pageSize);
}

struct Database {
  sqlite3* db = nullptr;
  ~Database() { sqlite3_close(db); }
};

bool busy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

bool passesQuickCheck(const std::string& file) {
  Database d;
  // Opened for writing, as WebKit opens it, so that a journal left behind is
  // rolled back as it would be; never created here.
  int rc = sqlite3_open_v2(file.c_str(), &d.db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) return busy(rc);
  sqlite3_busy_timeout(d.db, 1000);
  sqlite3_stmt* statement = nullptr;
  rc = sqlite3_prepare_v2(d.db, "PRAGMA quick_check", -1, &statement, nullptr);
  if (rc != SQLITE_OK) return busy(rc);
  rc = sqlite3_step(statement);
  bool ok = false;
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    ok = text && std::strcmp(reinterpret_cast<const char*>(text), "ok") == 0;
  } else {
    ok = busy(rc);
  }
  sqlite3_finalize(statement);
  return ok;
}

}  // namespace

bool cookieDatabaseUsable(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return false;
  if (st.st_size == 0) return true;
  return headerAgrees(file, static_cast<std::uint64_t>(st.st_size)) && passesQuickCheck(file);
}

std::optional<std::string> setAsideUnusableCookieDatabase(const std::string& file) {
  if (cookieDatabaseUsable(file)) return std::nullopt;
  std::time_t now = std::time(nullptr);
  std::tm utc {};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string kept = file + ".damaged-" + stamp;
  if (std::rename(file.c_str(), kept.c_str()) != 0) return std::nullopt;
  // Its journals belong to it, not to the database started anew.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    std::string journal = file + suffix;
    struct stat st {};
    if (::lstat(journal.c_str(), &st) == 0) std::rename(journal.c_str(), (kept + suffix).c_str());
  }
  return kept;
}

}  // namespace velmiro::platform
