"""Wine prefixes, builds, network namespaces, the contract header, the
headless browser and the query-log writer that tests and benchmarks share."""
