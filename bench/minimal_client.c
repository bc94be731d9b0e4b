/* The floor of the listing benchmark: the least a client can do to walk a
 * whole tree. One thread, one epoll set, N control connections; per
 * directory one write of PORT and LIST (or EPSV and LIST in passive mode),
 * the data read to its end, and only the directory lines looked at, to queue
 * the subdirectories breadth first. No report: it prints the number of
 * directories and of listing lines, which the benchmark checks against the
 * tree.
 *
 *   minimal_client HOST PORT USER PASSWORD CONNECTIONS [active|passive]
 *
 * Built by the benchmark with cc -O2; loopback and IPv4 only, as the
 * benchmark's server is.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

enum { CTRL_BUF = 8192, DATA_BUF = 65536, MAX_CONN = 256 };
enum Kind { KIND_CTRL, KIND_LISTEN, KIND_DATA };
enum Phase { PH_GREETING, PH_USER, PH_PASS, PH_IDLE, PH_MODE, PH_LIST, PH_QUIT };

struct conn;
struct tag { enum Kind kind; struct conn *c; };

struct conn {
  int ctrl, listener, data;
  struct tag ctrl_tag, listen_tag, data_tag;
  enum Phase phase;
  char rbuf[CTRL_BUF];
  size_t rlen;
  char dbuf[DATA_BUF];
  size_t dlen;
  char *dir;          /* the directory being listed */
  int list_final;     /* the LIST's last reply is in */
  int data_expected;  /* a 1xx came: the listing arrives on a data connection */
  int data_done;      /* that connection has ended */
  char port_cmd[64];  /* "PORT h1,h2,h3,h4,p1,p2": the listener stays the same */
};

static const char *g_user, *g_pass;
static struct sockaddr_in g_server;
static int g_passive, g_epoll;
static char **g_queue;
static size_t g_qhead, g_qtail, g_qcap;
static long g_dirs, g_lines, g_failed;
static int g_busy;

static void die(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("minimal_client: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
  va_end(ap);
  exit(1);
}

static void push(char *path) {
  if (g_qtail == g_qcap) {
    g_qcap = g_qcap ? g_qcap * 2 : 1024;
    g_queue = realloc(g_queue, g_qcap * sizeof *g_queue);
    if (!g_queue) die("out of memory");
  }
  g_queue[g_qtail++] = path;
}

static void watch(int fd, struct tag *tag, int op) {
  struct epoll_event ev = {.events = EPOLLIN, .data.ptr = tag};
  if (epoll_ctl(g_epoll, op, fd, &ev) < 0) die("epoll_ctl: %s", strerror(errno));
}

static void send_all(int fd, const char *buf, size_t len) {
  /* Commands are short: the socket's buffer always takes them whole. */
  while (len) {
    ssize_t n = write(fd, buf, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      die("write: %s", strerror(errno));
    }
    buf += n;
    len -= (size_t)n;
  }
}

/* Queues the subdirectories named in the complete lines of the listing. */
static void scan_lines(struct conn *c, int at_end) {
  char *p = c->dbuf, *end = c->dbuf + c->dlen;
  for (;;) {
    char *nl = memchr(p, '\n', (size_t)(end - p));
    if (!nl) {
      if (!at_end || p == end) break;
      nl = end;
    }
    char *line_end = nl > p && nl[-1] == '\r' ? nl - 1 : nl;
    g_lines++;
    if (*p == 'd') {
      /* perms links owner group size month day time-or-year name */
      char *q = p;
      for (int field = 0; field < 8 && q < line_end; field++) {
        while (q < line_end && *q != ' ') q++;
        while (q < line_end && *q == ' ') q++;
      }
      size_t nlen = (size_t)(line_end - q);
      if (nlen && !(nlen == 1 && q[0] == '.') && !(nlen == 2 && q[0] == '.' && q[1] == '.')) {
        size_t plen = strlen(c->dir);
        int root = plen == 1;
        char *path = malloc(plen + nlen + 2);
        if (!path) die("out of memory");
        memcpy(path, c->dir, plen);
        size_t at = root ? plen : plen + 1;
        if (!root) path[plen] = '/';
        memcpy(path + at, q, nlen);
        path[at + nlen] = 0;
        push(path);
      }
    }
    if (nl == end) { p = end; break; }
    p = nl + 1;
  }
  c->dlen = (size_t)(end - p);
  memmove(c->dbuf, p, c->dlen);
}

static void next_directory(struct conn *c);

static void maybe_done(struct conn *c) {
  if (!c->list_final || (c->data_expected && !c->data_done)) return;
  g_dirs++;
  free(c->dir);
  c->dir = NULL;
  g_busy--;
  next_directory(c);
}

static void close_data(struct conn *c) {
  if (c->data >= 0) {
    close(c->data);  /* closing removes it from the epoll set */
    c->data = -1;
  }
}

static void read_data(struct conn *c) {
  for (;;) {
    ssize_t n = read(c->data, c->dbuf + c->dlen, sizeof c->dbuf - c->dlen);
    if (n < 0) {
      if (errno == EAGAIN) return;
      if (errno == EINTR) continue;
      die("data read: %s", strerror(errno));
    }
    if (n == 0) {
      scan_lines(c, 1);
      c->dlen = 0;
      close_data(c);
      c->data_done = 1;
      maybe_done(c);
      return;
    }
    c->dlen += (size_t)n;
    scan_lines(c, 0);
    if (c->dlen == sizeof c->dbuf) die("a listing line longer than %d bytes", DATA_BUF);
    if ((size_t)n < sizeof c->dbuf / 2) return;  /* drained for now; epoll says when more comes */
  }
}

/* Data sockets end with a reset, not a FIN: the server's half then leaves
 * no TIME_WAIT behind, which would make each of its later connects search
 * longer for a free port. */
static void abortive_close(int fd) {
  struct linger now = {1, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now) < 0) die("SO_LINGER: %s", strerror(errno));
}

static void start_data(struct conn *c, int fd) {
  c->data = fd;
  c->data_tag = (struct tag){KIND_DATA, c};
  watch(fd, &c->data_tag, EPOLL_CTL_ADD);
}

static void next_directory(struct conn *c) {
  if (g_qhead == g_qtail) {
    c->phase = PH_IDLE;
    return;
  }
  c->dir = g_queue[g_qhead++];
  g_busy++;
  c->list_final = c->data_expected = c->data_done = 0;
  c->phase = PH_MODE;
  char cmd[8192];
  int n = g_passive ? snprintf(cmd, sizeof cmd, "EPSV\r\nLIST %s\r\n", c->dir)
                    : snprintf(cmd, sizeof cmd, "%s\r\nLIST %s\r\n", c->port_cmd, c->dir);
  if (n < 0 || (size_t)n >= sizeof cmd) die("path too long: %s", c->dir);
  send_all(c->ctrl, cmd, (size_t)n);
}

static void connect_passive(struct conn *c, const char *reply) {
  const char *open = strchr(reply, '(');
  unsigned port;
  char d;
  if (!open || sscanf(open + 1, "%c%c%c%u", &d, &d, &d, &port) != 4) die("unreadable EPSV reply: %s", reply);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket: %s", strerror(errno));
  abortive_close(fd);
  struct sockaddr_in to = g_server;
  to.sin_port = htons((unsigned short)port);
  if (connect(fd, (struct sockaddr *)&to, sizeof to) < 0 && errno != EINPROGRESS) die("connect: %s", strerror(errno));
  start_data(c, fd);  /* readable once data or the end arrives */
}

/* USER or PASS: a value too long for the command is refused, never sent cut
   (or read past the buffer's end). */
static void send_login(struct conn *c, const char *verb, const char *value) {
  char cmd[512];
  int n = snprintf(cmd, sizeof cmd, "%s %s\r\n", verb, value);
  if (n < 0 || (size_t)n >= sizeof cmd) die("%s too long", verb);
  send_all(c->ctrl, cmd, (size_t)n);
}

/* One final reply (the last line of a possibly multi-line reply). */
static void on_reply(struct conn *c, int code, const char *line) {
  switch (c->phase) {
  case PH_GREETING: {
    if (code != 220) die("greeting: %s", line);
    send_login(c, "USER", g_user);
    c->phase = PH_USER;
    return;
  }
  case PH_USER: {
    if (code == 230) break;
    if (code != 331) die("USER: %s", line);
    send_login(c, "PASS", g_pass);
    c->phase = PH_PASS;
    return;
  }
  case PH_PASS:
    if (code != 230) die("PASS: %s", line);
    break;
  case PH_MODE:
    if (code / 100 != 2) die("%s: %s", g_passive ? "EPSV" : "PORT", line);
    if (g_passive) connect_passive(c, line);
    c->phase = PH_LIST;
    return;
  case PH_LIST:
    if (code / 100 == 1) {
      c->data_expected = 1;
      return;
    }
    if (code / 100 != 2) {
      g_failed++;
      if (g_passive && !c->data_expected) close_data(c);  /* no listing will come on it */
      c->data_expected = 0;
    }
    c->list_final = 1;
    maybe_done(c);
    return;
  default:
    return;
  }
  /* Logged in. */
  c->phase = PH_IDLE;
  next_directory(c);
}

static void read_ctrl(struct conn *c) {
  ssize_t n = read(c->ctrl, c->rbuf + c->rlen, sizeof c->rbuf - c->rlen - 1);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    die("control read: %s", strerror(errno));
  }
  if (n == 0) die("the server closed a control connection");
  c->rlen += (size_t)n;
  char *p = c->rbuf, *end = c->rbuf + c->rlen;
  for (;;) {
    char *nl = memchr(p, '\n', (size_t)(end - p));
    if (!nl) break;
    *nl = 0;
    if (nl > p && nl[-1] == '\r') nl[-1] = 0;
    if (nl - p >= 4 && p[0] >= '1' && p[0] <= '5' && p[3] == ' ')
      on_reply(c, (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0'), p);
    p = nl + 1;
  }
  c->rlen = (size_t)(end - p);
  memmove(c->rbuf, p, c->rlen);
  if (c->rlen == sizeof c->rbuf - 1) die("a reply line longer than %d bytes", CTRL_BUF);
}

static void accept_data(struct conn *c) {
  int fd = accept4(c->listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    die("accept: %s", strerror(errno));
  }
  if (c->data >= 0) die("a second data connection while one is open");
  start_data(c, fd);
}

static void open_conn(struct conn *c) {
  memset(c, 0, sizeof *c);
  c->data = c->listener = -1;
  c->ctrl = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c->ctrl < 0) die("socket: %s", strerror(errno));
  if (connect(c->ctrl, (struct sockaddr *)&g_server, sizeof g_server) < 0) die("connect: %s", strerror(errno));
  int one = 1;
  setsockopt(c->ctrl, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fcntl(c->ctrl, F_SETFL, O_NONBLOCK);
  c->ctrl_tag = (struct tag){KIND_CTRL, c};
  watch(c->ctrl, &c->ctrl_tag, EPOLL_CTL_ADD);
  if (!g_passive) {
    struct sockaddr_in local;
    socklen_t len = sizeof local;
    getsockname(c->ctrl, (struct sockaddr *)&local, &len);
    local.sin_port = 0;
    c->listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c->listener < 0 || bind(c->listener, (struct sockaddr *)&local, sizeof local) < 0 || listen(c->listener, 8) < 0)
      die("listener: %s", strerror(errno));
    abortive_close(c->listener);  /* accepted sockets take it over */
    len = sizeof local;
    getsockname(c->listener, (struct sockaddr *)&local, &len);
    unsigned char *a = (unsigned char *)&local.sin_addr, *pt = (unsigned char *)&local.sin_port;
    snprintf(c->port_cmd, sizeof c->port_cmd, "PORT %u,%u,%u,%u,%u,%u", a[0], a[1], a[2], a[3], pt[0], pt[1]);
    c->listen_tag = (struct tag){KIND_LISTEN, c};
    watch(c->listener, &c->listen_tag, EPOLL_CTL_ADD);
  }
  c->phase = PH_GREETING;
}

int main(int argc, char **argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: minimal_client HOST PORT USER PASSWORD CONNECTIONS [active|passive]\n");
    return 2;
  }
  g_server.sin_family = AF_INET;
  g_server.sin_port = htons((unsigned short)atoi(argv[2]));
  if (inet_pton(AF_INET, argv[1], &g_server.sin_addr) != 1) die("not an IPv4 address: %s", argv[1]);
  g_user = argv[3];
  g_pass = argv[4];
  int n = atoi(argv[5]);
  if (n < 1 || n > MAX_CONN) die("connections: 1 to %d", MAX_CONN);
  g_passive = argc > 6 && strcmp(argv[6], "passive") == 0;
  g_epoll = epoll_create1(EPOLL_CLOEXEC);
  if (g_epoll < 0) die("epoll_create1: %s", strerror(errno));

  char *root = strdup("/");
  if (!root) die("out of memory");
  push(root);
  static struct conn conns[MAX_CONN];
  for (int i = 0; i < n; i++) open_conn(&conns[i]);

  int logged_in = 0;
  struct epoll_event evs[64];
  for (;;) {
    /* Done once every session is logged in and idle with nothing queued. */
    if (!logged_in) {
      logged_in = 1;
      for (int i = 0; i < n; i++)
        if (conns[i].phase < PH_IDLE) logged_in = 0;
    }
    if (logged_in && g_busy == 0 && g_qhead == g_qtail) break;
    /* A session idle while others still list picks up what they queue. */
    for (int i = 0; i < n && g_qhead != g_qtail; i++)
      if (conns[i].phase == PH_IDLE) next_directory(&conns[i]);
    int k = epoll_wait(g_epoll, evs, 64, -1);
    if (k < 0) {
      if (errno == EINTR) continue;
      die("epoll_wait: %s", strerror(errno));
    }
    for (int i = 0; i < k; i++) {
      struct tag *t = evs[i].data.ptr;
      struct conn *c = t->c;
      if (t->kind == KIND_CTRL) read_ctrl(c);
      else if (t->kind == KIND_LISTEN) accept_data(c);
      else if (c->data >= 0) read_data(c);
    }
  }
  for (int i = 0; i < n; i++) {
    send_all(conns[i].ctrl, "QUIT\r\n", 6);
    close(conns[i].ctrl);
    if (conns[i].listener >= 0) close(conns[i].listener);
  }
  printf("directories %ld lines %ld failed %ld\n", g_dirs, g_lines, g_failed);
  return g_failed ? 1 : 0;
}
