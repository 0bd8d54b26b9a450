#!/bin/sh
# As Google Benchmark reports a benchmark that gave up: the exit code stays 0.
echo "BM_Fake/real_time   ERROR OCCURRED: 'fake peer did not start'"
echo "BM_Other/real_time  1.00 us  1.00 us  1000"
