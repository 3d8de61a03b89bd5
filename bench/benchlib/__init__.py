"""What the benchmarks of bench/ share (they import it as benchlib, from
their own folder): interleaved rounds, their statistics, targets that are
flagged when missed, and the machine's load beside every table."""
