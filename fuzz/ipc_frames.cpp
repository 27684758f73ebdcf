// The IPC frame reader and the connection that dispatches what it yields:
// a peer's bytes, cut into chunks, reach a connection with pending calls and
// an exported handler.
#include <cstdint>
#include <string>

#include "base/executor.h"
#include "platform/ipc/connection_core.h"
#include "platform/ipc/wire.h"

using namespace velmiro;
using namespace velmiro::platform::ipc;

namespace {

class BytesTransport final : public Transport {
 public:
  void start(std::function<void(std::string_view)> onBytes, std::function<void()> onClosed) override {
    onBytes_ = std::move(onBytes);
    onClosed_ = std::move(onClosed);
  }
  bool send(std::string) override { return open_; }
  void close() override { open_ = false; }
  void feed(std::string_view bytes) {
    if (open_ && onBytes_) onBytes_(bytes);
  }

 private:
  bool open_ = true;
  std::function<void(std::string_view)> onBytes_;
  std::function<void()> onClosed_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static VirtualExecutor* executor = new VirtualExecutor();
  if (size < 2) return 0;
  std::size_t chunk = 1 + data[0] % 64;
  std::size_t limit = 64 + static_cast<std::size_t>(data[1]) * 64;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  // The reader alone: every frame it yields encodes back to a frame it reads alike.
  wire::FrameReader reader(limit);
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    reader.append(bytes.substr(at, chunk));
    while (auto frame = reader.next()) {
      wire::FrameReader again(limit);
      again.append(wire::encode(*frame));
      auto same = again.next();
      if (!same || same->kind != frame->kind || same->id != frame->id || same->selector != frame->selector ||
          same->payload != frame->payload) {
        __builtin_trap();
      }
    }
    if (reader.failed()) break;
  }

  // A connection with calls pending (ids 1..3) receiving the same bytes.
  BytesTransport* transport = nullptr;
  auto connection = std::make_shared<CoreConnection>(
      [&transport](std::function<void(Established)> done) {
        auto t = std::make_unique<BytesTransport>();
        transport = t.get();
        done({std::move(t), PeerCredentials{}});
      },
      nullptr);
  connection->setFrameLimit(limit);
  connection->setExportedHandler([](const std::string&, std::string payload, Reply reply) {
    if (!payload.empty() && payload[0] == 'r') reply(std::move(payload));
  });
  int answers = 0;
  for (int i = 0; i < 3; ++i) {
    connection->call("perform:reply:", "x", [&answers](std::string) { ++answers; },
                     [&answers](const IpcError&) { ++answers; });
  }
  connection->resume();
  for (std::size_t at = 0; transport && at < bytes.size() && connection->valid(); at += chunk) {
    transport->feed(bytes.substr(at, chunk));
    executor->runUntilIdle();
  }
  connection->invalidate();
  executor->runUntilIdle();
  if (answers != 3) __builtin_trap();  // exactly one answer per call
  return 0;
}
