#!/bin/sh
# Stand-in for the helper app's JavaScript runtime: runs the given script and its
# arguments with Node.js, found when the build was configured (callers may hand
# it an environment without PATH).
exec "@KOVREL_NODE@" "$@"
