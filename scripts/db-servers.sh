#!/usr/bin/env bash
# Starts or stops throw-away database servers on loopback for the database tests and benchmarks,
# each in a temporary folder of its own, on free ports: PostgreSQL, MariaDB and four ClickHouse
# servers (one on its own, two as the shards of the cluster "tallowmere_shards", and one that
# tests stop and start again).
#
#   scripts/db-servers.sh start STATE_DIR   # starts them all, writes STATE_DIR/servers.env
#   scripts/db-servers.sh stop STATE_DIR    # stops them all and removes their folders
#   scripts/db-servers.sh stop-clickhouse STATE_DIR NAME    # stops one ClickHouse server
#   scripts/db-servers.sh start-clickhouse STATE_DIR NAME   # starts it again, same port and data
#
# STATE_DIR/servers.env (owner-only) holds the connection strings:
#   TM_PG_CONNECTION=Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=...;Database=tallowmere;...
#   TM_MARIADB_CONNECTION=Driver=MariaDB Unicode;Server=127.0.0.1;Port=...;Database=tallowmere;...
#   TM_CH_CONNECTION=Driver=ClickHouse;Server=127.0.0.1;Port=...;Database=tallowmere;...
#   TM_CH_CLUSTER_CONNECTION=Driver=ClickHouse;Server=127.0.0.1:...,127.0.0.1:...;Cluster=...
#   TM_CH_SHARD1_CONNECTION, TM_CH_SHARD2_CONNECTION (each shard alone), TM_CH_FAULT_CONNECTION
#   TM_CH_FAULT_NAME=fault (the NAME of the server to stop and start)
# The password is made up at start, stays in that file (and in the ClickHouse servers' own
# owner-only configuration) and is never printed. Run as root, the servers run as the
# unprivileged user "nobody" (PostgreSQL refuses to run as root).
set -euo pipefail

usage() {
    echo "usage: $0 start|stop STATE_DIR | stop-clickhouse|start-clickhouse STATE_DIR NAME" >&2
    exit 2
}
[ $# -ge 2 ] || usage
action=$1
state_dir=$2
server_name=${3:-}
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

# Asks the server whose process id the file holds to end, waits up to a minute, then kills it.
stop_by_pid_file() {
    [ -f "$1" ] || return 0
    local pid
    pid=$(cat "$1")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 600); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
}

stop_servers() {
    [ -f "$data_file" ] || return 0
    local data
    data=$(cat "$data_file")
    if [ -f "$data/pg/PG_VERSION" ]; then
        "${run_as[@]}" "$pg_bin/pg_ctl" -D "$data/pg" -m fast -w -t 60 stop >/dev/null 2>&1 || true
    fi
    stop_by_pid_file "$data/mariadb.pid"
    for ch in "$data"/clickhouse-*; do
        [ -d "$ch" ] && stop_clickhouse "$ch"
    done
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
GRANT ALL ON tallowmere.* TO 'tallowmere'@'127.0.0.1' WITH GRANT OPTION;
GRANT CREATE USER ON *.* TO 'tallowmere'@'127.0.0.1';
GRANT ALL ON tallowmere.* TO 'tallowmere'@'localhost';
SQL
}

# ClickHouse: a folder per server with its config.xml and users.xml; the cluster of the two
# shards is in every server's configuration, so that any of them can hold a Distributed table.
write_clickhouse_config() {
    local dir=$1 http_port=$2 tcp_port=$3 password=$4 shard1_tcp=$5 shard2_tcp=$6
    mkdir -p "$dir/data" "$dir/tmp" "$dir/user_files" "$dir/format_schemas"
    ( umask 077
      cat >"$dir/config.xml" <<XML
<?xml version="1.0"?>
<yandex>
    <logger>
        <level>warning</level>
        <log>$dir/server.log</log>
        <errorlog>$dir/server.err.log</errorlog>
    </logger>
    <listen_host>127.0.0.1</listen_host>
    <http_port>$http_port</http_port>
    <tcp_port>$tcp_port</tcp_port>
    <path>$dir/data/</path>
    <tmp_path>$dir/tmp/</tmp_path>
    <user_files_path>$dir/user_files/</user_files_path>
    <format_schema_path>$dir/format_schemas/</format_schema_path>
    <users_config>$dir/users.xml</users_config>
    <default_profile>default</default_profile>
    <default_database>default</default_database>
    <mark_cache_size>268435456</mark_cache_size>
    <uncompressed_cache_size>268435456</uncompressed_cache_size>
    <max_concurrent_queries>100</max_concurrent_queries>
    <!-- A stopping server waits for idle kept-alive connections to end. -->
    <keep_alive_timeout>1</keep_alive_timeout>
    <remote_servers>
        <tallowmere_shards>
            <shard><replica><host>127.0.0.1</host><port>$shard1_tcp</port>
                <user>tallowmere</user><password>$password</password></replica></shard>
            <shard><replica><host>127.0.0.1</host><port>$shard2_tcp</port>
                <user>tallowmere</user><password>$password</password></replica></shard>
        </tallowmere_shards>
    </remote_servers>
</yandex>
XML
      cat >"$dir/users.xml" <<XML
<?xml version="1.0"?>
<yandex>
    <profiles><default><max_memory_usage>4000000000</max_memory_usage></default></profiles>
    <users>
        <tallowmere>
            <password>$password</password>
            <networks><ip>127.0.0.1</ip><ip>::1</ip></networks>
            <profile>default</profile>
            <quota>default</quota>
        </tallowmere>
    </users>
    <quotas><default><interval><duration>3600</duration><queries>0</queries><errors>0</errors>
        <result_rows>0</result_rows><read_rows>0</read_rows><execution_time>0</execution_time>
    </interval></default></quotas>
</yandex>
XML
    )
    echo "$http_port" >"$dir/http_port"
    [ ${#run_as[@]} -gt 0 ] && chown -R "$server_user" "$dir"
    return 0
}

# The password goes to curl on its standard input, never on its command line.
clickhouse_query() {
    local dir=$1 password=$2 query=$3
    printf 'user = "tallowmere:%s"\n' "$password" |
        curl -sS -K - --data-binary "$query" "http://127.0.0.1:$(cat "$dir/http_port")/"
}

# setpriv runs the server in place of itself, so that $! is the server's own process id.
start_clickhouse() {
    local dir=$1
    local as_user=()
    [ ${#run_as[@]} -gt 0 ] && as_user=(setpriv --reuid="$server_user" --regid=nogroup --clear-groups)
    "${as_user[@]}" clickhouse-server --config-file="$dir/config.xml" >"$dir/server.out" 2>&1 &
    local pid=$!
    echo "$pid" >"$dir/server.pid"
    for _ in $(seq 600); do
        kill -0 "$pid" 2>/dev/null || break
        curl -sf "http://127.0.0.1:$(cat "$dir/http_port")/ping" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "ClickHouse in $dir did not start; see $dir/server.err.log" >&2
    return 1
}

stop_clickhouse() {
    stop_by_pid_file "$1/server.pid"
    rm -f "$1/server.pid"
}

start_clickhouse_servers() {
    local data=$1 password=$2
    local name
    declare -A http tcp
    for name in single shard1 shard2 fault; do
        http[$name]=$(free_port)
        tcp[$name]=$(free_port)
    done
    for name in single shard1 shard2 fault; do
        write_clickhouse_config "$data/clickhouse-$name" "${http[$name]}" "${tcp[$name]}" \
            "$password" "${tcp[shard1]}" "${tcp[shard2]}"
        start_clickhouse "$data/clickhouse-$name"
    done
    for name in single shard1 shard2 fault; do
        clickhouse_query "$data/clickhouse-$name" "$password" "CREATE DATABASE IF NOT EXISTS tallowmere"
    done
    local common="Database=tallowmere;Uid=tallowmere;Pwd=$password"
    ch_env=(
        "TM_CH_CONNECTION=Driver=ClickHouse;Server=127.0.0.1;Port=${http[single]};$common"
        "TM_CH_CLUSTER_CONNECTION=Driver=ClickHouse;Server=127.0.0.1:${http[shard1]},127.0.0.1:${http[shard2]};Cluster=tallowmere_shards;$common"
        "TM_CH_SHARD1_CONNECTION=Driver=ClickHouse;Server=127.0.0.1;Port=${http[shard1]};$common"
        "TM_CH_SHARD2_CONNECTION=Driver=ClickHouse;Server=127.0.0.1;Port=${http[shard2]};$common"
        "TM_CH_FAULT_CONNECTION=Driver=ClickHouse;Server=127.0.0.1;Port=${http[fault]};$common"
        "TM_CH_FAULT_NAME=fault"
    )
    ch_ports="ClickHouse on 127.0.0.1:${http[single]} (shards ${http[shard1]}, ${http[shard2]}; fault ${http[fault]})"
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
    start_clickhouse_servers "$data" "$password"
    ( umask 077
      {
          echo "TM_PG_CONNECTION=Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=$pg_port;Database=tallowmere;Uid=tallowmere;Pwd=$password"
          echo "TM_MARIADB_CONNECTION=Driver=MariaDB Unicode;Server=127.0.0.1;Port=$mariadb_port;Database=tallowmere;Uid=tallowmere;Pwd=$password"
          printf '%s\n' "${ch_env[@]}"
      } >"$env_file" )
    echo "PostgreSQL on 127.0.0.1:$pg_port, MariaDB on 127.0.0.1:$mariadb_port, $ch_ports; connection strings in $env_file"
}

case "$action" in
    start)
        if ! start_servers; then
            echo "Database servers did not start; logs were in $(cat "$data_file" 2>/dev/null)" >&2
            for log in "$(cat "$data_file" 2>/dev/null)"/{pg-init,pg,mariadb-init,mariadb}.log \
                "$(cat "$data_file" 2>/dev/null)"/clickhouse-*/server.err.log; do
                [ -f "$log" ] && { echo "== $log" >&2; tail -n 20 "$log" >&2; }
            done
            stop_servers
            exit 1
        fi
        ;;
    stop) stop_servers ;;
    stop-clickhouse | start-clickhouse)
        case "$server_name" in single | shard1 | shard2 | fault) ;; *) usage ;; esac
        [ -f "$data_file" ] || { echo "No servers started in $state_dir" >&2; exit 1; }
        dir=$(cat "$data_file")/clickhouse-$server_name
        if [ "$action" = stop-clickhouse ]; then stop_clickhouse "$dir"; else start_clickhouse "$dir"; fi
        ;;
    *) usage ;;
esac
