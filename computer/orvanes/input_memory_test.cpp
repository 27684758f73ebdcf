// The file that input requests leave for the ones after them.
#include "computer/orvanes/input_memory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velmiro::computer {
namespace {

struct MemoryFile : ::testing::Test {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("orvanes-memory-" + std::to_string(getpid()));
  std::string path = (folder / "targets.json").string();
  void SetUp() override { std::filesystem::create_directories(folder); }
  void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_F(MemoryFile, RemembersEachWindowsTargetForItsOwnProcess) {
  const RememberedTarget field{7, "AXTextField", {146, 295, 469, 32}};
  const RememberedTarget button{2, "AXButton", {10, 20, 30, 40}};
  {
    FileInputMemory memory(path);
    EXPECT_EQ(memory.recall(getpid(), 90), std::nullopt);
    memory.remember(getpid(), 90, field);
    memory.remember(getpid(), 91, button);
  }
  // Another request, another process: what the file holds.
  FileInputMemory memory(path);
  EXPECT_EQ(memory.recall(getpid(), 90), field);
  EXPECT_EQ(memory.recall(getpid(), 91), button);
  EXPECT_EQ(memory.recall(getpid(), 92), std::nullopt);
  // Another process finds nothing.
  EXPECT_EQ(memory.recall(getppid(), 90), std::nullopt);
  memory.remember(getpid(), 90, button);
  EXPECT_EQ(memory.recall(getpid(), 90), button);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MemoryFile, KeepsTheLatestThirtyTwoWindowsAndTheLastTyping) {
  FileInputMemory memory(path);
  for (std::uint32_t w = 1; w <= 33; ++w) memory.remember(getpid(), w, RememberedTarget{w, "AXButton", {}});
  EXPECT_EQ(memory.recall(getpid(), 1), std::nullopt);
  EXPECT_EQ(memory.recall(getpid(), 2), (RememberedTarget{2, "AXButton", {}}));
  EXPECT_EQ(memory.recall(getpid(), 33), (RememberedTarget{33, "AXButton", {}}));
  EXPECT_EQ(memory.lastTyped(), std::nullopt);
  memory.rememberTyped(std::chrono::nanoseconds(123456789));
  EXPECT_EQ(FileInputMemory(path).lastTyped(), std::chrono::nanoseconds(123456789));
  // Typing kept the targets.
  EXPECT_EQ(memory.recall(getpid(), 33), (RememberedTarget{33, "AXButton", {}}));
}

TEST_F(MemoryFile, AFileThatCannotBeReadIsNoMemory) {
  for (const char* content : {"not json", "[1, 2]", R"({"targets": 5, "typed": "soon"})",
                              R"({"targets": [{"key": 5}, {"index": "x"}]})"}) {
    std::ofstream(path) << content;
    FileInputMemory memory(path);
    EXPECT_EQ(memory.recall(getpid(), 90), std::nullopt) << content;
    EXPECT_EQ(memory.lastTyped(), std::nullopt) << content;
    memory.remember(getpid(), 90, RememberedTarget{1, "AXRow", {1, 2, 3, 4}});
    EXPECT_EQ(memory.recall(getpid(), 90), (RememberedTarget{1, "AXRow", {1, 2, 3, 4}})) << content;
  }
  // A folder that cannot be written to loses nothing and remembers nothing.
  FileInputMemory nowhere((folder / "missing" / "targets.json").string());
  nowhere.remember(getpid(), 90, RememberedTarget{1, "AXRow", {}});
  EXPECT_EQ(nowhere.recall(getpid(), 90), std::nullopt);
}

}  // namespace
}  // namespace velmiro::computer
