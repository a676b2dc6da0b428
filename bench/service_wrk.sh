#!/usr/bin/env bash
# Load on the local web service: wrk for 10 s against GET /credits with a valid bearer token, on
# loopback. Prints requests per second and the 99th-percentile latency.
#   bench/service_wrk.sh [path/to/orvix-service] [threads] [connections]
set -euo pipefail
service=${1:-build/server/orvix-service}
threads=${2:-4}
connections=${3:-16}
command -v wrk >/dev/null || { echo "service_wrk: wrk is not installed (scripts/setup)" >&2; exit 1; }
[[ -x $service ]] || { echo "service_wrk: no service binary at $service (build first)" >&2; exit 1; }

work=$(mktemp -d)
"$service" --listen 127.0.0.1:0 --data-dir "$work/data" >"$work/service.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT

for _ in $(seq 200); do
  url=$(sed -n 's/.*listening on \(http:\/\/127\.0\.0\.1:[0-9]*\).*/\1/p' "$work/service.log")
  [[ -n $url ]] && break
  sleep 0.05
done
[[ -n $url ]] || { echo "service_wrk: the service did not start" >&2; cat "$work/service.log" >&2; exit 1; }

curl -sf -X POST "$url/auth/login" -H 'Content-Type: application/json' -d '{"email":"bench@example.com"}' >/dev/null
link_token=$(grep -ho 'token=[A-Za-z0-9_-]*' "$work/data/outbox/"*.eml | head -1 | cut -d= -f2)
bearer=$(curl -sf -X POST "$url/auth/verify" -H 'Content-Type: application/json' -d "{\"token\":\"$link_token\"}" |
  sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
[[ -n $bearer ]] || { echo "service_wrk: sign-in failed" >&2; exit 1; }
[[ $(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $bearer" "$url/credits") == 200 ]] ||
  { echo "service_wrk: /credits does not answer 200" >&2; exit 1; }

wrk -t"$threads" -c"$connections" -d10s --latency -H "Authorization: Bearer $bearer" "$url/credits" |
  tee "$work/wrk.txt"
echo
echo "requests/s: $(awk '/^Requests\/sec/ {print $2}' "$work/wrk.txt")"
echo "p99 latency: $(awk '$1 == "99%" {print $2}' "$work/wrk.txt")"
