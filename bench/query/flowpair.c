/* flowpair: NetFlow V5 or V9 datagrams for the query benchmark (scripts/bench-query.sh), each
 * sent to two collectors (the collector and nfcapd), so that both store the same flows.
 * usage: flowpair PORT_A PORT_B VERSION FLOWS FLOWS_PER_SEC SEED
 * Sources are drawn from 100,000 addresses of 10.0.0.0/8, skewed so that a few send much more
 * (as talkers do), so a top-10 query has a clear answer. Prints the flows and the bytes sent. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static uint64_t rng;
static uint32_t next_random(void) {
  rng ^= rng << 13; rng ^= rng >> 7; rng ^= rng << 17;
  return (uint32_t)(rng >> 11);
}
static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + t.tv_nsec / 1e9; }
static uint8_t *put16(uint8_t *p, uint16_t v) { p[0] = v >> 8; p[1] = v; return p + 2; }
static uint8_t *put32(uint8_t *p, uint32_t v) { p[0] = v >> 24; p[1] = v >> 16; p[2] = v >> 8; p[3] = v; return p + 4; }

enum { V5_RECS = 30, V9_RECS = 28 };  /* within 1,500 bytes, the V9 template included */
/* The V9 template: the V5 record's fields, source address first and bytes seventh as in V5. */
static const uint16_t tpl[18][2] = {{8,4},{12,4},{15,4},{10,2},{14,2},{2,4},{1,4},{22,4},{21,4},{7,2},{11,2},{6,1},{4,1},{5,1},{16,2},{17,2},{9,1},{13,1}};
static uint32_t uptime_ms = 3600000;
static unsigned long long total_bytes;

static uint8_t *record(uint8_t *p, int v9) {
  uint32_t a = next_random() % 1000, b = next_random() % 100;
  uint32_t host = (a * b) % 100000;                         /* skewed towards small numbers */
  uint32_t src = 0x0A000000u | host, dst = 0xC0A80000u | (next_random() & 0xFFFF);
  uint32_t pkts = 1 + next_random() % 64, bytes = pkts * (40 + next_random() % 1460);
  uint16_t sport = 1024 + next_random() % 60000, dport = (uint16_t[]){53, 80, 443, 123, 22}[next_random() % 5];
  uint8_t proto = dport == 53 || dport == 123 ? 17 : 6;
  total_bytes += bytes;
  p = put32(p, src); p = put32(p, dst); p = put32(p, 0xC0000201);
  p = put16(p, 1 + next_random() % 8); p = put16(p, 1 + next_random() % 8);
  p = put32(p, pkts); p = put32(p, bytes);
  p = put32(p, uptime_ms - 2000); p = put32(p, uptime_ms - 1000);
  p = put16(p, sport); p = put16(p, dport);
  if (!v9) *p++ = 0;
  *p++ = proto == 6 ? 0x1B : 0; *p++ = proto; *p++ = 0;
  p = put16(p, 64500 + next_random() % 20); p = put16(p, 65001);
  *p++ = 24; *p++ = 16;
  if (!v9) { *p++ = 0; *p++ = 0; }
  return p;
}

int main(int argc, char **argv) {
  if (argc != 7) { fprintf(stderr, "usage: flowpair PORT_A PORT_B VERSION FLOWS FLOWS_PER_SEC SEED\n"); return 2; }
  int ports[2] = {atoi(argv[1]), atoi(argv[2])}, v9 = atoi(argv[3]) == 9;
  unsigned long long flows = strtoull(argv[4], 0, 10), rate = strtoull(argv[5], 0, 10);
  rng = 0x9E3779B97F4A7C15ull ^ strtoull(argv[6], 0, 10);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int buf = 8 << 20; setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  struct sockaddr_in to[2];
  for (int i = 0; i < 2; ++i) {
    memset(&to[i], 0, sizeof to[i]);
    to[i].sin_family = AF_INET; to[i].sin_port = htons(ports[i]); to[i].sin_addr.s_addr = htonl(0x7F000001);
  }
  uint8_t dg[1500];
  unsigned long long sent = 0, seq = 0, datagrams = 0;
  double start = now();
  uint32_t unix_secs = (uint32_t)time(0);
  while (sent < flows) {
    int most = v9 ? V9_RECS : V5_RECS;
    int n = flows - sent < (unsigned long long)most ? (int)(flows - sent) : most;
    uint8_t *p = dg;
    if (!v9) {
      p = put16(p, 5); p = put16(p, n); p = put32(p, uptime_ms); p = put32(p, unix_secs); p = put32(p, 0);
      p = put32(p, (uint32_t)seq); *p++ = 0; *p++ = 0; p = put16(p, 0);
      for (int i = 0; i < n; ++i) p = record(p, 0);
    } else {
      int with_template = datagrams % 20 == 0;
      p = put16(p, 9); p = put16(p, n + with_template); p = put32(p, uptime_ms); p = put32(p, unix_secs);
      p = put32(p, (uint32_t)datagrams); p = put32(p, 1);
      if (with_template) {
        p = put16(p, 0); p = put16(p, 4 + 4 + 18 * 4); p = put16(p, 256); p = put16(p, 18);
        for (int i = 0; i < 18; ++i) { p = put16(p, tpl[i][0]); p = put16(p, tpl[i][1]); }
      }
      uint8_t *set = p; p = put16(p, 256); p += 2;
      for (int i = 0; i < n; ++i) p = record(p, 1);
      while ((p - set) % 4) *p++ = 0;
      put16(set + 2, (uint16_t)(p - set));
    }
    for (int i = 0; i < 2; ++i)
      while (sendto(fd, dg, p - dg, 0, (struct sockaddr *)&to[i], sizeof to[i]) < 0) usleep(50);
    sent += n; seq += n; ++datagrams;
    if ((datagrams & 63) == 0) {
      uptime_ms += 1;
      double ahead = (double)sent / rate - (now() - start);
      if (ahead > 0.0005) usleep((useconds_t)(ahead * 1e6));
    }
  }
  printf("flows=%llu bytes=%llu datagrams=%llu seconds=%.2f\n", sent, total_bytes, datagrams, now() - start);
  return 0;
}
