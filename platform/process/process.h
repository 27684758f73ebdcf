// Child processes: start a program with its own arguments, working directory
// and environment, talk to it over pipes on the main context, signal it and
// learn how it ended.
//
// Every callback runs on the executor that was current when the process was
// spawned. Writing to a child that has gone away fails (returns false); it never
// raises SIGPIPE in the caller.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/task.h"

namespace velmiro::platform {

// How one standard stream of the child is connected.
enum class StreamMode { Pipe, Null, Inherit };

struct ProcessSpec {
  // Absolute path of the program (no PATH search).
  std::string executable;
  // Arguments after argv[0] (argv[0] is the executable path).
  std::vector<std::string> arguments;
  // Working directory of the child; the caller's when absent.
  std::optional<std::string> workingDirectory;
  // The child's whole environment when present (nothing inherited); the
  // caller's environment when absent.
  std::optional<std::map<std::string, std::string>> environment;
  StreamMode input = StreamMode::Pipe;
  StreamMode output = StreamMode::Pipe;
  StreamMode error = StreamMode::Null;
  // Further descriptors given to the child: {parent fd, fd number in the child}.
  // The parent keeps ownership of its descriptors.
  std::vector<std::pair<int, int>> extraDescriptors;
  // Starts the child in a session of its own (no controlling terminal), detached
  // from the caller: the caller never learns its exit (see spawnDetached).
  bool newSession = false;
};

// How a child ended.
struct ExitStatus {
  bool exited = false;  // ended by exit(); otherwise by a signal
  int code = 0;         // exit code when exited
  int signal = 0;       // terminating signal otherwise

  bool success() const { return exited && code == 0; }
  static ExitStatus fromWaitStatus(int status);
  bool operator==(const ExitStatus&) const = default;
};

class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ChildProcess {
 public:
  // Receives output bytes as they arrive; an empty chunk means end of stream
  // (delivered once).
  using ChunkHandler = std::function<void(std::string chunk)>;
  using ExitHandler = std::function<void(ExitStatus)>;

  virtual ~ChildProcess();

  virtual pid_t pid() const = 0;
  // True until the child's exit has been observed.
  virtual bool running() const = 0;
  virtual std::optional<ExitStatus> exitStatus() const = 0;

  // Queues bytes for the child's standard input and writes what it can now;
  // the rest follows as the pipe drains. False when the input is closed or the
  // child no longer reads it (the input is then closed).
  virtual bool write(std::string_view bytes) = 0;
  // Closes the child's standard input (after nothing more: queued bytes are dropped).
  virtual void closeInput() = 0;

  // Handlers for standard output and standard error (when piped). Setting a
  // handler after bytes arrived delivers nothing old: set them before the
  // executor runs again after spawn.
  virtual void onOutput(ChunkHandler handler) = 0;
  virtual void onError(ChunkHandler handler) = 0;
  // Adds a handler that runs once the child has exited, after the output read
  // so far was delivered. Added after the exit: runs soon (posted).
  virtual void onExit(ExitHandler handler) = 0;
  // Stops reading the child's output; no further chunks are delivered.
  virtual void stopReading() = 0;

  // Sends a signal; false when the child has already been reaped.
  virtual bool sendSignal(int signal) = 0;
  bool terminate();
  bool kill();

  // Waits for the child's exit (at once when it has exited).
  Task<ExitStatus> wait();
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher();
  // Starts a child; throws ProcessError when it cannot be started (no such
  // program, not executable, bad working directory, ...).
  virtual std::unique_ptr<ChildProcess> spawn(const ProcessSpec& spec) = 0;
  // Starts a program that outlives the caller and is never waited for (a new
  // session, reaped by the system); streams go to the null device unless
  // inherited. Throws ProcessError.
  virtual pid_t spawnDetached(const ProcessSpec& spec) = 0;
};

// The launcher of this machine (the Linux implementation).
ProcessLauncher& systemProcessLauncher();

// Ignores SIGPIPE in this process once, so that a write to a pipe or socket whose
// reader is gone fails with EPIPE instead of ending the process. Children get
// the default disposition back.
void ignoreBrokenPipes();

// Splits a byte stream into lines ending with LF.
class LineBuffer {
 public:
  // maxLine: longest line kept; longer lines are dropped whole (and counted).
  explicit LineBuffer(std::size_t maxLine = 65536) : maxLine_(maxLine) {}
  void append(std::string_view bytes) { buffer_.append(bytes); }
  // The next complete line without its LF, skipping lines longer than maxLine.
  std::optional<std::string> next();
  std::size_t pendingBytes() const { return buffer_.size(); }
  std::size_t droppedLines() const { return dropped_; }
  // What follows the last LF (an unterminated last line at end of stream).
  std::string takeRest();

 private:
  std::string buffer_;
  std::size_t maxLine_;
  std::size_t dropped_ = 0;
};

}  // namespace velmiro::platform
