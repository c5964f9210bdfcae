-- Prints one machine-readable line at the end of a wrk run:
-- RESULT requests bytes seconds p99_us connect_errors read_errors write_errors timeouts non_2xx_3xx
done = function(summary, latency, requests)
  io.write(string.format("RESULT %d %d %.3f %d %d %d %d %d %d\n", summary.requests, summary.bytes,
    summary.duration / 1e6, latency:percentile(99), summary.errors.connect, summary.errors.read,
    summary.errors.write, summary.errors.timeout, summary.errors.status))
end
