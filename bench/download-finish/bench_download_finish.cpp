// bench_download_finish TEMPORARY CHOSEN: puts a finished download's temporary
// file in place, as the download store does (rename, or across file systems a
// copy, fsync and rename). Exit status 0 when it was placed.
#include <cstdio>

#include "app/web/download_store.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TEMPORARY CHOSEN\n", argv[0]);
    return 2;
  }
  return velmiro::DownloadStore::moveIntoPlace(argv[1], argv[2]) == velmiro::DownloadStore::Placement::placed ? 0 : 1;
}
