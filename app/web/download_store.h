// Every download of the app: it asks where to save with a save panel, lets the
// engine write into a private temporary file, and moves that file into place
// when the download completes. At quit it cancels what is still running.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/app/save_panel.h"
#include "platform/web/web.h"

namespace velmiro {

class DownloadStore final : public platform::DownloadDelegate, public std::enable_shared_from_this<DownloadStore> {
 public:
  static constexpr const char* kTemporaryPrefix = "orvanes-download-";
  static constexpr const char* kCouldNotSave = "The download could not be saved. Please try again.";
  static constexpr const char* kCouldNotFinish = "The download could not finish. Please try again.";

  struct Destination {
    std::string selected;   // the file the user chose
    std::string temporary;  // where the engine writes
    bool securityScoped = false;  // Linux has no scoped access: always false
    // The chosen file was there when the panel closed: the panel asked
    // whether to replace it, and the user said yes. Only then is a file at
    // `selected` replaced; otherwise the download takes a free name beside it.
    bool replaceConfirmed = false;
  };
  struct Services {
    platform::ShowSavePanel savePanel;
    // Where the engine writes: made a private folder of the user (0700)
    // before each download, never a folder others share.
    std::function<std::string()> temporaryDirectory = platform::downloadStagingDirectory;
    std::function<std::string()> downloadsDirectory = platform::userDownloadsDirectory;
  };

  // The app's one store, made on first use, with the desktop's save panel.
  static const std::shared_ptr<DownloadStore>& shared();
  explicit DownloadStore(Services services);
  ~DownloadStore() override;

  void track(std::shared_ptr<platform::Download> download);
  // Cancels every download and deletes its temporary file; nothing is reported.
  void cancelAll();

  // Shows a failure: its sentence and a detail (empty, or where a file that
  // was kept lies and why). Set by the main window; when empty, failures are
  // not shown.
  std::function<void(const std::string& message, const std::string& detail)> reportError;
  // Told of each download moved into place, with the path it took.
  std::function<void(const std::string& path)> didSave;

  std::size_t downloadCount() const { return downloads_.size(); }
  std::optional<Destination> destination(const platform::Download& download) const;

  // The last component of a suggested name: a page's folders never reach the panel.
  static std::string lastPathComponent(const std::string& name);

  enum class Placement { placed, failedKeptTemporary };
  // Moves `temporary` to `selected`: over a file there only when `replace`,
  // else to the first free name "name (n).ext" beside it (`selected` then
  // names where it went). Across file systems it copies into a temporary file
  // beside `selected`, syncs it and renames it into place, and deletes
  // `temporary` only after that. On failure `temporary` is kept.
  // errno tells why a move failed.
  static Placement moveIntoPlace(const std::string& temporary, std::string& selected, bool replace);
  // The detail of a file kept after a failed move: where it is and why.
  static std::string keptDetail(const std::string& kept, const std::string& selected, int error);
  // "name (n).ext" for `path` (n from 1); a leading dot does not start an extension.
  static std::string numbered(const std::string& path, int n);

  // The engine's delegate calls.
  void decideDestination(platform::Download& download, const std::string& suggestedFilename,
                         std::function<void(std::optional<std::string>)> completion) override;
  void downloadDidFinish(platform::Download& download) override;
  void downloadDidFail(platform::Download& download, const platform::NavigationError& error) override;

 private:
  void forget(const platform::Download* download);
  void report(const std::string& message, const std::string& detail);

  Services services_;
  std::map<const platform::Download*, std::shared_ptr<platform::Download>> downloads_;
  std::map<const platform::Download*, Destination> destinations_;
};

}  // namespace velmiro
