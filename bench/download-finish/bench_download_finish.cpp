// bench_download_finish TEMPORARY CHOSEN: puts a finished download's temporary
// file in place, as the download store does (rename, or across file systems a
// copy, fsync and rename), over CHOSEN as after a confirmed replacement. Exit
// status 0 when it was placed.
#include <cstdio>
#include <string>

#include "app/web/download_store.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TEMPORARY CHOSEN\n", argv[0]);
    return 2;
  }
  std::string chosen = argv[2];
  return velmiro::DownloadStore::moveIntoPlace(argv[1], chosen, true) == velmiro::DownloadStore::Placement::placed ? 0
                                                                                                                  : 1;
}
