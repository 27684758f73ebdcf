#include "app/web/download_store.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/uuid.h"
#include "platform/web/testing/fake_download.h"

namespace velmiro {
namespace {

namespace fs = std::filesystem;
using platform::FakeDownload;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void writeFile(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

// A folder whose entries cannot change, also for root (the immutable flag).
bool makeFolderReadOnly(const fs::path& folder, bool readOnly) {
  if (geteuid() != 0) return ::chmod(folder.c_str(), readOnly ? 0500 : 0700) == 0;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = readOnly ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

fs::path freshFolder(const fs::path& parent, const std::string& name) {
  fs::path p = parent / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// The store with a save panel the test answers, a temporary folder and a
// Downloads folder of the test's choosing.
class DownloadStoreTest : public ::testing::Test {
 protected:
  // The store makes its staging folder private: never a folder others share.
  void SetUp() override { store = makeStore(staging = folder(fs::temp_directory_path(), "velmiro-staging")); }
  void TearDown() override {
    for (auto& p : folders) fs::remove_all(p);
  }
  std::shared_ptr<DownloadStore> makeStore(const fs::path& temporary) {
    DownloadStore::Services services;
    services.savePanel = [this](const platform::SavePanelOptions& o,
                                std::function<void(std::optional<std::string>)> done) {
      panels.push_back({o, std::move(done)});
    };
    services.temporaryDirectory = [temporary] { return temporary.string(); };
    services.downloadsDirectory = [] { return std::string("/home/someone/Downloads"); };
    auto s = std::make_shared<DownloadStore>(services);
    s->reportError = [this](const std::string& m, const std::string& d) { reports.push_back({m, d}); };
    return s;
  }
  fs::path folder(const fs::path& parent, const std::string& name) {
    folders.push_back(freshFolder(parent, name));
    return folders.back();
  }
  // A download whose panel has been answered with `chosen`.
  std::shared_ptr<FakeDownload> chosen(const fs::path& path, const std::string& suggested = "report.txt") {
    auto d = std::make_shared<FakeDownload>("http://127.0.0.1/" + suggested);
    store->track(d);
    d->askDestination(suggested);
    auto done = std::move(panels.back().done);
    done(path.string());
    return d;
  }
  // What the engine would have written.
  static void write(const FakeDownload& d, const std::string& data) { writeFile(*d.destination, data); }

  struct Panel {
    platform::SavePanelOptions options;
    std::function<void(std::optional<std::string>)> done;
  };
  std::vector<Panel> panels;
  std::vector<std::pair<std::string, std::string>> reports;
  std::vector<fs::path> folders;
  fs::path staging;
  std::shared_ptr<DownloadStore> store;
};

TEST_F(DownloadStoreTest, OnlyTheLastComponentOfASuggestedNameReachesThePanel) {
  struct Case {
    const char* suggested;
    const char* shown;
  } cases[] = {{"report.txt", "report.txt"}, {"a/b/report.txt", "report.txt"}, {"../../.bashrc", ".bashrc"},
               {"/etc/passwd", "passwd"},   {"dir/", "dir"},                   {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suggested);
    auto d = std::make_shared<FakeDownload>("http://127.0.0.1/x");
    store->track(d);
    d->askDestination(c.suggested);
    ASSERT_FALSE(panels.empty());
    EXPECT_EQ(panels.back().options.nameFieldValue, c.shown);
    EXPECT_EQ(panels.back().options.directory, "/home/someone/Downloads");
    EXPECT_TRUE(panels.back().options.canCreateDirectories);
  }
}

TEST_F(DownloadStoreTest, TwoDownloadsGetTheirOwnTemporaryFilesAndReplaceOrMove) {
  fs::path target = folder(fs::temp_directory_path(), "velmiro-downloads");
  writeFile(target / "old.txt", "old contents");
  auto first = chosen(target / "old.txt");
  auto second = chosen(target / "new.txt");
  ASSERT_TRUE(first->destination && second->destination);
  EXPECT_NE(*first->destination, *second->destination);
  for (auto& d : {first, second}) {
    std::string name = fs::path(*d->destination).filename().string();
    EXPECT_EQ(name.rfind("orvanes-download-", 0), 0u) << name;
    EXPECT_TRUE(Uuid::parse(name.substr(17))) << name;
    EXPECT_EQ(fs::path(*d->destination).parent_path(), staging);
    EXPECT_FALSE(store->destination(*d)->securityScoped);
  }
  write(*first, "first");
  write(*second, "second");
  first->finish();
  second->finish();
  EXPECT_EQ(readFile(target / "old.txt"), "first");
  EXPECT_EQ(readFile(target / "new.txt"), "second");
  EXPECT_FALSE(fs::exists(*first->destination));
  EXPECT_FALSE(fs::exists(*second->destination));
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(store->downloadCount(), 0u);
}

TEST_F(DownloadStoreTest, AcrossFileSystemsTheFileIsCopiedSyncedAndRenamedIntoPlace) {
  ASSERT_TRUE(fs::is_directory("/dev/shm"));
  fs::path temporary = folder("/dev/shm", "velmiro-tmp");
  store = makeStore(temporary);
  fs::path target = folder(fs::current_path(), "velmiro-downloads");
  writeFile(target / "photo.jpg", "an older photo");
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  auto d = chosen(target / "photo.jpg", "photo.jpg");
  write(*d, data);
  d->finish();
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(readFile(target / "photo.jpg"), data);
  EXPECT_TRUE(fs::is_empty(temporary));
  // Nothing half-copied is left beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
}

TEST_F(DownloadStoreTest, AFileTheUserDidNotConfirmIsNeverReplaced) {
  struct Case {
    const char* what;
    fs::path temporary;
  } cases[] = {{"one file system", fs::temp_directory_path()}, {"across file systems", "/dev/shm"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(fs::is_directory(c.temporary));
    store = makeStore(folder(c.temporary, "velmiro-tmp"));
    fs::path target = folder(fs::current_path(), "velmiro-same-name");
    // All chosen while no file of the name is there; each finishes in turn.
    auto first = chosen(target / "report.txt");
    auto second = chosen(target / "report.txt");
    auto third = chosen(target / "report.txt");
    EXPECT_FALSE(store->destination(*first)->replaceConfirmed);
    for (auto& [d, data] : {std::pair{first, "first"}, {second, "second"}, {third, "third"}}) {
      write(*d, data);
      d->finish();
    }
    EXPECT_EQ(readFile(target / "report.txt"), "first");
    EXPECT_EQ(readFile(target / "report (1).txt"), "second");
    EXPECT_EQ(readFile(target / "report (2).txt"), "third");
    // A file put there after the panel closed is not confirmed either.
    auto late = chosen(target / "late.txt");
    writeFile(target / "late.txt", "already there");
    write(*late, "late");
    late->finish();
    EXPECT_EQ(readFile(target / "late.txt"), "already there");
    EXPECT_EQ(readFile(target / "late (1).txt"), "late");
    // The file that was there when the panel closed is replaced, as confirmed.
    auto again = chosen(target / "report.txt");
    EXPECT_TRUE(store->destination(*again)->replaceConfirmed);
    write(*again, "again");
    again->finish();
    EXPECT_EQ(readFile(target / "report.txt"), "again");
    EXPECT_EQ(readFile(target / "report (1).txt"), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 5);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(store->downloadCount(), 0u);
  }
}

TEST(DownloadStoreNames, AFreeNameIsNumberedBeforeTheExtension) {
  struct Case {
    const char* path;
    int n;
    const char* numbered;
  } cases[] = {
      {"/d/report.txt", 1, "/d/report (1).txt"}, {"/d/archive.tar.gz", 2, "/d/archive.tar (2).gz"},
      {"/d/.bashrc", 1, "/d/.bashrc (1)"},       {"/d.x/README", 3, "/d.x/README (3)"},
      {"plain", 1, "plain (1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(DownloadStore::numbered(c.path, c.n), c.numbered) << c.path;
}

TEST_F(DownloadStoreTest, AFailedMoveKeepsTheDataAndSaysWhereItIs) {
  fs::path temporary = folder("/dev/shm", "velmiro-tmp");
  store = makeStore(temporary);
  fs::path target = folder(fs::current_path(), "velmiro-downloads");
  writeFile(target / "report.txt", "the old report");
  auto d = chosen(target / "report.txt");
  write(*d, "the new report");
  // The folder cannot take a new file after the user chose it.
  ASSERT_TRUE(makeFolderReadOnly(target, true));
  d->finish();
  ASSERT_TRUE(makeFolderReadOnly(target, false));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, "The download could not be saved. Please try again.");
  // Where the whole file is and why it is not in the chosen folder.
  EXPECT_EQ(reports[0].second, "The complete file was kept at \u201c" + *d->destination +
                                   "\u201d: it could not be moved into \u201c" + target.string() + "\u201d (" +
                                   std::strerror(geteuid() == 0 ? EPERM : EACCES) + ").");
  EXPECT_EQ(readFile(*d->destination), "the new report");
  EXPECT_EQ(readFile(target / "report.txt"), "the old report");
  EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
  EXPECT_EQ(store->downloadCount(), 0u);

  // On one file system too: a chosen folder that went away keeps the data.
  store = makeStore(staging);
  fs::path gone = folder(fs::temp_directory_path(), "velmiro-gone");
  auto e = chosen(gone / "report.txt");
  write(*e, "kept");
  fs::remove_all(gone);
  e->finish();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[1].second.find(*e->destination), std::string::npos) << reports[1].second;
  EXPECT_EQ(readFile(*e->destination), "kept");
  fs::remove(*d->destination);
  fs::remove(*e->destination);
}

// The engine writes into a folder of the user's alone, made when needed, and
// by default not in the /tmp that every user shares.
TEST_F(DownloadStoreTest, DownloadsAreStagedInAPrivateFolder) {
  fs::path root = folder(fs::temp_directory_path(), "velmiro-staging-root");
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::path staging = root / "cache" / "Velmiro" / "Downloads";
  store = makeStore(staging);
  fs::path target = folder(fs::temp_directory_path(), "velmiro-staged-target");
  auto d = chosen(target / "report.txt");
  ASSERT_TRUE(d->destination);
  EXPECT_EQ(fs::path(*d->destination).parent_path(), staging);
  struct stat st {};
  ASSERT_EQ(::stat(staging.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  write(*d, "data");
  ::chmod(d->destination->c_str(), 0600);
  d->finish();
  ASSERT_EQ(::stat((target / "report.txt").c_str(), &st), 0);
  mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);  // in place, a file like any other of the user

  // A staging folder that cannot be made private: nothing is written, and the person is told.
  fs::path file = root / "a-file";
  writeFile(file, "");
  store = makeStore(file / "Downloads");
  auto e = std::make_shared<FakeDownload>("http://127.0.0.1/x.txt");
  store->track(e);
  e->askDestination("x.txt");
  panels.back().done((target / "x.txt").string());
  EXPECT_FALSE(e->destination);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().first, DownloadStore::kCouldNotFinish);

  ::setenv("XDG_CACHE_HOME", (root / "xdg").c_str(), 1);
  EXPECT_EQ(DownloadStore::Services{}.temporaryDirectory(), (root / "xdg" / "Velmiro" / "Downloads").string());
  ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(DownloadStoreTest, FailuresCancellationsAndLatePanelsWriteNothing) {
  fs::path target = folder(fs::temp_directory_path(), "velmiro-downloads");
  // A failure after the choice: the temporary file goes, the user is told.
  auto failed = chosen(target / "a.txt");
  write(*failed, "partial");
  failed->fail();
  EXPECT_FALSE(fs::exists(*failed->destination));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (std::pair<std::string, std::string>{"The download could not finish. Please try again.", ""}));

  // A cancelled panel cancels the download, silently.
  auto cancelled = std::make_shared<FakeDownload>("http://127.0.0.1/b");
  store->track(cancelled);
  cancelled->askDestination("b.txt");
  panels.back().done(std::nullopt);
  EXPECT_TRUE(cancelled->destinationAnswered);
  EXPECT_FALSE(cancelled->destination);
  EXPECT_EQ(reports.size(), 1u);

  // A panel that closes after its download failed starts nothing.
  auto late = std::make_shared<FakeDownload>("http://127.0.0.1/c");
  store->track(late);
  late->askDestination("c.txt");
  late->fail();
  panels.back().done((target / "c.txt").string());
  EXPECT_TRUE(late->destinationAnswered);
  EXPECT_FALSE(late->destination);
  EXPECT_FALSE(fs::exists(target / "c.txt"));
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_EQ(store->downloadCount(), 0u);
}

TEST_F(DownloadStoreTest, CancelAllCancelsEveryDownloadAndDeletesItsTemporaryFile) {
  fs::path target = folder(fs::temp_directory_path(), "velmiro-downloads");
  auto writing = chosen(target / "a.txt");
  write(*writing, "half");
  auto asking = std::make_shared<FakeDownload>("http://127.0.0.1/b");
  store->track(asking);
  asking->askDestination("b.txt");
  store->cancelAll();
  EXPECT_EQ(writing->cancelCalls, 1);
  EXPECT_EQ(asking->cancelCalls, 1);
  EXPECT_FALSE(fs::exists(*writing->destination));
  EXPECT_EQ(store->downloadCount(), 0u);
  // The panel still open answers later: nothing starts.
  panels.back().done((target / "b.txt").string());
  EXPECT_FALSE(asking->destination);
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace velmiro
