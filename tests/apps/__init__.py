"""The test application's helpers: its version stamp and its record file."""
