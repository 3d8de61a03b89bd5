"""The test rig: harness, servers and test applications, imported from the
repository root (pytest.ini; `python3 -m` from the root elsewhere)."""
