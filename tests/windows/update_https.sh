#!/bin/sh
# update_https.sh <nginx> <test_update.exe>
#
# The Windows update client against HTTPS: nginx on 127.0.0.1 with a
# certificate made here, which no store of the system trusts, named to the
# test program (run under Wine by run_under_wine.sh) in
# TALMORA_TEST_HTTPS_URL. nginx is ended by its pid and its folder removed
# at the end. Exits with the program's status; 77 (skipped) without nginx,
# openssl or the built program.
set -u
nginx=$1
exe=$2
here=$(dirname "$0")
[ -x "$nginx" ] && command -v openssl >/dev/null || { echo "nginx or openssl missing" >&2; exit 77; }
[ -f "$exe" ] || { echo "$exe is not built: run 'make windows' first" >&2; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/talmora-https.XXXXXX") || exit 1
pid=
stop() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null || exit 1
mkdir -p "$work/www/update"
echo '{}' > "$work/www/update/talmora-transfer.json"
# A port that is free now; nginx fails to start if another takes it meanwhile.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $work/nginx.pid; error_log $work/error.log;
events { worker_connections 16; }
http {
  access_log $work/access.log;
  client_body_temp_path $work/body; proxy_temp_path $work/proxy; fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi; scgi_temp_path $work/scgi;
  server { listen 127.0.0.1:$port ssl; root $work/www;
           ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem; }
}
CONF
"$nginx" -p "$work" -e "$work/error.log" -c "$work/nginx.conf" </dev/null >/dev/null 2>&1 &
pid=$!
i=0
until python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null; do
  i=$((i + 1))
  if [ $i -gt 100 ] || ! kill -0 "$pid" 2>/dev/null; then echo "nginx did not start" >&2; exit 1; fi
  sleep 0.1
done
TALMORA_TEST_HTTPS_URL="https://127.0.0.1:$port" sh "$here/run_under_wine.sh" "$exe" --gtest_color=no \
  --gtest_filter='WinHttps.*' >"$work/out" 2>&1 &
wait $!
status=$?
cat "$work/out"
# A test that skipped itself (the address did not reach it) is a failure here.
[ $status -eq 0 ] && ! grep -q '^\[  PASSED  \] 1 test' "$work/out" && status=1
exit $status
