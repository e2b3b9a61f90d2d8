#!/usr/bin/env bash
# Starts or stops throw-away PostgreSQL and MariaDB servers on loopback for the database tests
# and benchmarks, each in a temporary folder of its own, on free ports.
#
#   scripts/db-servers.sh start STATE_DIR   # starts both, writes STATE_DIR/servers.env
#   scripts/db-servers.sh stop STATE_DIR    # stops both and removes their folders
#
# STATE_DIR/servers.env (owner-only) holds the ODBC connection strings:
#   TM_PG_CONNECTION=Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=...;Database=tallowmere;...
#   TM_MARIADB_CONNECTION=Driver=MariaDB Unicode;Server=127.0.0.1;Port=...;Database=tallowmere;...
# The password is made up at start, stays in that file and is never printed. Run as root, the
# servers run as the unprivileged user "nobody" (PostgreSQL refuses to run as root).
set -euo pipefail

usage() {
    echo "usage: $0 start|stop STATE_DIR" >&2
    exit 2
}
[ $# -eq 2 ] || usage
action=$1
state_dir=$2
env_file=$state_dir/servers.env
data_file=$state_dir/data-dir

run_as=()
if [ "$(id -u)" -eq 0 ]; then
    server_user=nobody
    run_as=(runuser -u "$server_user" --)
fi

pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

stop_servers() {
    [ -f "$data_file" ] || return 0
    local data
    data=$(cat "$data_file")
    if [ -f "$data/pg/PG_VERSION" ]; then
        "${run_as[@]}" "$pg_bin/pg_ctl" -D "$data/pg" -m fast -w -t 60 stop >/dev/null 2>&1 || true
    fi
    if [ -f "$data/mariadb.pid" ]; then
        local pid
        pid=$(cat "$data/mariadb.pid")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 600); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
    case "$data" in
        */tm-db.*) rm -rf "$data" ;;
    esac
    rm -f "$data_file" "$env_file"
}

start_postgres() {
    local data=$1 port=$2 password=$3
    local pw_file=$data/pw
    ( umask 077; printf '%s\n' "$password" >"$pw_file" )
    [ ${#run_as[@]} -gt 0 ] && chown "$server_user" "$pw_file"
    "${run_as[@]}" "$pg_bin/initdb" -D "$data/pg" -U tallowmere --pwfile="$pw_file" \
        --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$data/pg-init.log" 2>&1
    rm -f "$pw_file"
    "${run_as[@]}" "$pg_bin/pg_ctl" -D "$data/pg" -l "$data/pg.log" -w -t 60 \
        -o "-p $port -k $data -c listen_addresses=127.0.0.1" start >/dev/null
    "${run_as[@]}" "$pg_bin/createdb" -h "$data" -p "$port" -U tallowmere tallowmere
}

start_mariadb() {
    local data=$1 port=$2 password=$3
    local me
    me=$(id -un)
    local user_opt=()
    [ ${#run_as[@]} -gt 0 ] && user_opt=(--user="$server_user")
    mariadb-install-db --no-defaults --datadir="$data/mariadb" "${user_opt[@]}" \
        --auth-root-authentication-method=socket --auth-root-socket-user="$me" \
        --skip-test-db --skip-name-resolve >"$data/mariadb-init.log" 2>&1
    mariadbd --no-defaults --datadir="$data/mariadb" "${user_opt[@]}" --socket="$data/mariadb.sock" \
        --port="$port" --bind-address=127.0.0.1 --pid-file="$data/mariadb.pid" \
        --log-error="$data/mariadb.log" --tmpdir="$data" --skip-name-resolve \
        --innodb-buffer-pool-size=256M >/dev/null 2>&1 &
    for _ in $(seq 600); do
        mariadb-admin --no-defaults --socket="$data/mariadb.sock" -u "$me" ping >/dev/null 2>&1 && break
        sleep 0.1
    done
    mariadb --no-defaults --socket="$data/mariadb.sock" -u "$me" <<SQL
CREATE DATABASE tallowmere;
CREATE USER 'tallowmere'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER 'tallowmere'@'localhost' IDENTIFIED BY '$password';
GRANT ALL ON tallowmere.* TO 'tallowmere'@'127.0.0.1';
GRANT ALL ON tallowmere.* TO 'tallowmere'@'localhost';
SQL
}

start_servers() {
    stop_servers
    mkdir -p "$state_dir"
    local data
    data=$(mktemp -d "${TMPDIR:-/tmp}/tm-db.XXXXXX")
    echo "$data" >"$data_file"
    [ ${#run_as[@]} -gt 0 ] && chown "$server_user" "$data"
    local password pg_port mariadb_port
    password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    pg_port=$(free_port)
    mariadb_port=$(free_port)
    start_postgres "$data" "$pg_port" "$password"
    start_mariadb "$data" "$mariadb_port" "$password"
    ( umask 077
      {
          echo "TM_PG_CONNECTION=Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=$pg_port;Database=tallowmere;Uid=tallowmere;Pwd=$password"
          echo "TM_MARIADB_CONNECTION=Driver=MariaDB Unicode;Server=127.0.0.1;Port=$mariadb_port;Database=tallowmere;Uid=tallowmere;Pwd=$password"
      } >"$env_file" )
    echo "PostgreSQL on 127.0.0.1:$pg_port, MariaDB on 127.0.0.1:$mariadb_port; connection strings in $env_file"
}

case "$action" in
    start)
        if ! start_servers; then
            echo "Database servers did not start; logs were in $(cat "$data_file" 2>/dev/null)" >&2
            for log in "$(cat "$data_file" 2>/dev/null)"/{pg-init,pg,mariadb-init,mariadb}.log; do
                [ -f "$log" ] && { echo "== $log" >&2; tail -n 20 "$log" >&2; }
            done
            stop_servers
            exit 1
        fi
        ;;
    stop) stop_servers ;;
    *) usage ;;
esac
