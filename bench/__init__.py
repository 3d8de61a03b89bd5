"""Benchmarks, run from the root as `python3 -m bench.NAME` (scripts/bench)."""
