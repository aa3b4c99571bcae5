# Sourced by the benchmarks: an nginx of their own on loopback, serving a folder.
#   loopback_port                 prints a free TCP port of 127.0.0.1
#   nginx_start WORK PORT PROBE [TLS_PORT CERT KEY]
#                                 serves WORK/www on 127.0.0.1:PORT (and over TLS on TLS_PORT),
#                                 with its pid, logs and temporary files in WORK; returns once
#                                 WORK/www/PROBE is served. Sets NGINX_PID.
#   nginx_stop                    ends it gently, so that its worker ends with it.
#   bench_work PREFIX             makes a temporary folder /tmp/PREFIX-XXXXXX with an empty www/
#                                 nginx's worker can read, in WORK; stops nginx and removes the
#                                 folder when the script exits; keeps every proxy out of the way.
NGINX_PID=""

bench_work() {
  WORK=$(mktemp -d "/tmp/$1-XXXXXX")
  trap 'nginx_stop; rm -rf "$WORK"' EXIT
  # Nothing may go through a proxy, and everything stays on loopback.
  unset http_proxy HTTP_PROXY all_proxy ALL_PROXY https_proxy HTTPS_PROXY
  mkdir -p "$WORK/www"
  # nginx's worker drops to an unprivileged user when started as root: it must read www/.
  chmod 755 "$WORK" "$WORK/www"
}

loopback_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

nginx_start() {
  local work="$1" port="$2" probe="$3" tls_port="${4:-}" cert="${5:-}" key="${6:-}" tls=""
  mkdir -p "$work/tmp" "$work/logs"
  if [ -n "$tls_port" ]; then
    tls="server { listen 127.0.0.1:$tls_port ssl; ssl_certificate $cert; ssl_certificate_key $key; root $work/www; }"
  fi
  cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  server { listen 127.0.0.1:$port; root $work/www; }
  $tls
}
CONF
  nginx -p "$work" -c "$work/nginx.conf" &
  NGINX_PID=$!
  for _ in $(seq 50); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/$probe" && return 0
    sleep 0.1
  done
  echo "nginx did not start; see $work/logs/error.log" >&2
  return 1
}

nginx_stop() {
  if [ -n "$NGINX_PID" ]; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=""
  fi
}
