#!/bin/sh
echo "bench_fake ran with: $*"
