"""Servers on 127.0.0.1 for the tests and benchmarks: HTTP, nginx, FTP,
proxies, faults, raw capture, code signing."""
