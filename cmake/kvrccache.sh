#!/bin/sh
# Compiler launcher over ccache. ccache caches the making and the use of a precompiled header only when
# told to ignore the macros and time stamps it cannot see through one. A precompiled header records
# where its headers were found, so one made in another checkout of the same sources (the cache keys
# paths relative to the checkout) breaks the units that use it here: headers are made afresh, their
# users still come from the cache.
CCACHE_SLOPPINESS=pch_defines,time_macros
export CCACHE_SLOPPINESS
for arg in "$@"; do
  case "$arg" in
    *.gch) CCACHE_RECACHE=1; export CCACHE_RECACHE ;;
  esac
done
exec "$KVR_CCACHE" "$@"
