#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs an emscripten compiler or linker with the module path Debian's emscripten needs.
NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH} exec "$@"
