/* A test-only LD_PRELOAD library that counts the calls by which a process
 * changes the file system, and can end the process with SIGKILL at a chosen
 * one: the only way to see what a crash at that very moment leaves on disk.
 *
 * Counted: opening with O_CREAT, O_WRONLY, O_RDWR, O_TRUNC or O_TMPFILE (open,
 * openat, creat, fopen for writing, and their 64-bit and fortified forms),
 * writes to regular files (write, pwrite, writev, pwritev, copy_file_range,
 * sendfile), rename, renameat, renameat2, unlink, unlinkat, mkdir, mkdirat,
 * rmdir, link, linkat, symlink, symlinkat, truncate, ftruncate, fallocate,
 * posix_fallocate, futimens, utimensat, utimes, futimes, lutimes, utime,
 * chmod, fchmod, fchmodat, chown, fchown, fchownat, lchown. Writes to
 * terminals, pipes and the like change no file and are not counted, nor are
 * those to the standard descriptors, so that the count of a run does not
 * depend on where its output goes. Programs that the process starts (mv)
 * are not counted: their settings are removed from the environment.
 *
 * Environment (read once at load, then removed from the environment so that
 * programs the process starts are not steered as well):
 *   QRW5_SHIM_COUNT=file      the number of counted calls, written at exit
 *   QRW5_SHIM_LOG=file        one line per counted call, fields separated by
 *                             tabs: number, function, path, second path (both
 *                             made absolute, "-" for none), result, errno;
 *                             a hold or a plant is a line numbered 0
 *   QRW5_SHIM_KILL_AT=N       SIGKILL just before the Nth counted call (the
 *                             whole process, whichever thread makes it)
 *   QRW5_SHIM_KILL_AFTER=N    SIGKILL just after the Nth counted call returned
 *   QRW5_SHIM_SLOW_US=us      sleep this long before every counted call
 *   QRW5_SHIM_HOLD_AT=N | QRW5_SHIM_HOLD_ON=prefix, QRW5_SHIM_HOLD_FILE=file
 *                             before the Nth counted call, or the first one
 *                             with a path that starts with the prefix, create
 *                             the file and wait until somebody removes it
 *   QRW5_SHIM_PLANT_AT=N | QRW5_SHIM_PLANT_ON=prefix, QRW5_SHIM_PLANT_PATH=p,
 *   QRW5_SHIM_PLANT_LINK=target | QRW5_SHIM_PLANT_TEXT=text
 *                             at that moment (as for HOLD) make a symbolic
 *                             link, or a file with that text, at p: what
 *                             another program could do at any moment. Nothing
 *                             happens when something already stands at p.
 *
 * The program calls the C library through a table of function pointers taken
 * from the library's own symbols, so these definitions, found first, are what
 * the table points to. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

/* Gives the wrappers default visibility even when the library is built with hidden visibility, so
   they stay in the dynamic symbol table where the dynamic linker finds them ahead of the C
   library's definitions. */
#define SHIM_EXPORT __attribute__((visibility("default")))

/* Numbers handed out by before, shared by all threads and only touched atomically. Counted calls
   are numbered from 1, so 0 in a struct call means the call was not counted. */
static long g_count;
/* A forked child has a different getpid, so before leaves its calls at number 0 and write_count
   writes nothing for it. */
static pid_t g_pid; /* the process the settings are for, not a forked child */
/* Each is 0 when its variable is unset; as counted numbers start at 1, 0 never matches and that
   feature stays off. */
static long g_kill_at, g_kill_after, g_hold_at, g_plant_at;
/* Microseconds; 0 or less means no sleep. */
static long g_slow_us;
/* Stays -1 when no log is asked for or it could not be opened; every writer checks it first. */
static int g_log_fd = -1;
/* Set once by atomic exchange, so a hold or a plant happens at most once per process even when
   several threads reach it together. */
static int g_held, g_planted;
/* Empty means no count file is written. */
static char g_count_path[PATH_MAX];
/* An empty prefix never matches in starts_with, and an empty hold file turns holding off
   altogether. */
static char g_hold_on[PATH_MAX], g_hold_file[PATH_MAX];
static char g_plant_on[PATH_MAX], g_plant_path[PATH_MAX], g_plant_link[PATH_MAX];
/* A heap copy, null when unset; used only when no link target is given. */
static char* g_plant_text;
/* When false, before skips getcwd and readlink on every counted call and both paths stay empty. */
static int g_need_paths; /* whether paths must be made absolute */

/* ---------------------------------------------------------------------- */
/* The real functions. */

#define REAL(name) real_##name
/* Each name gets a static pointer and a resolver that asks dlsym(RTLD_NEXT) for the next
   definition after this library. The lookup runs on the first call and again while the pointer is
   still null; storing through void** avoids converting an object pointer to a function pointer. */
#define DECLARE_REAL(ret, name, ...)                       \
  static ret (*real_##name)(__VA_ARGS__);                  \
  static void resolve_##name(void) {                       \
    if (!real_##name) {                                    \
      *(void**)(&real_##name) = dlsym(RTLD_NEXT, #name);   \
    }                                                      \
  }

/* The parameter lists copy the C library's, so REAL calls pass arguments through unchanged; the
   __open_2 forms have no mode argument at all. */
DECLARE_REAL(int, open, const char*, int, ...)
DECLARE_REAL(int, open64, const char*, int, ...)
DECLARE_REAL(int, __open_2, const char*, int)
DECLARE_REAL(int, __open64_2, const char*, int)
DECLARE_REAL(int, openat, int, const char*, int, ...)
DECLARE_REAL(int, openat64, int, const char*, int, ...)
DECLARE_REAL(int, __openat_2, int, const char*, int)
DECLARE_REAL(int, __openat64_2, int, const char*, int)
DECLARE_REAL(int, creat, const char*, mode_t)
DECLARE_REAL(int, creat64, const char*, mode_t)
DECLARE_REAL(FILE*, fopen, const char*, const char*)
DECLARE_REAL(FILE*, fopen64, const char*, const char*)
DECLARE_REAL(ssize_t, write, int, const void*, size_t)
DECLARE_REAL(ssize_t, pwrite, int, const void*, size_t, off_t)
DECLARE_REAL(ssize_t, pwrite64, int, const void*, size_t, off64_t)
DECLARE_REAL(ssize_t, writev, int, const struct iovec*, int)
DECLARE_REAL(ssize_t, pwritev, int, const struct iovec*, int, off_t)
DECLARE_REAL(ssize_t, copy_file_range, int, off64_t*, int, off64_t*, size_t, unsigned int)
DECLARE_REAL(ssize_t, sendfile, int, int, off_t*, size_t)
DECLARE_REAL(int, rename, const char*, const char*)
DECLARE_REAL(int, renameat, int, const char*, int, const char*)
DECLARE_REAL(int, renameat2, int, const char*, int, const char*, unsigned int)
DECLARE_REAL(int, unlink, const char*)
DECLARE_REAL(int, unlinkat, int, const char*, int)
DECLARE_REAL(int, mkdir, const char*, mode_t)
DECLARE_REAL(int, mkdirat, int, const char*, mode_t)
DECLARE_REAL(int, rmdir, const char*)
DECLARE_REAL(int, link, const char*, const char*)
DECLARE_REAL(int, linkat, int, const char*, int, const char*, int)
DECLARE_REAL(int, symlink, const char*, const char*)
DECLARE_REAL(int, symlinkat, const char*, int, const char*)
DECLARE_REAL(int, truncate, const char*, off_t)
DECLARE_REAL(int, truncate64, const char*, off64_t)
DECLARE_REAL(int, ftruncate, int, off_t)
DECLARE_REAL(int, ftruncate64, int, off64_t)
DECLARE_REAL(int, fallocate, int, int, off_t, off_t)
DECLARE_REAL(int, fallocate64, int, int, off64_t, off64_t)
DECLARE_REAL(int, posix_fallocate, int, off_t, off_t)
DECLARE_REAL(int, posix_fallocate64, int, off64_t, off64_t)
DECLARE_REAL(int, futimens, int, const struct timespec*)
DECLARE_REAL(int, utimensat, int, const char*, const struct timespec*, int)
DECLARE_REAL(int, utimes, const char*, const struct timeval*)
DECLARE_REAL(int, futimes, int, const struct timeval*)
DECLARE_REAL(int, lutimes, const char*, const struct timeval*)
DECLARE_REAL(int, utime, const char*, const struct utimbuf*)
DECLARE_REAL(int, chmod, const char*, mode_t)
DECLARE_REAL(int, fchmod, int, mode_t)
DECLARE_REAL(int, fchmodat, int, const char*, mode_t, int)
DECLARE_REAL(int, chown, const char*, uid_t, gid_t)
DECLARE_REAL(int, fchown, int, uid_t, gid_t)
DECLARE_REAL(int, fchownat, int, const char*, uid_t, gid_t, int)
DECLARE_REAL(int, lchown, const char*, uid_t, gid_t)
DECLARE_REAL(void, _exit, int)
DECLARE_REAL(void, _Exit, int)

/* ---------------------------------------------------------------------- */
/* Helpers that never pass through the counted functions themselves. */

static long env_number(const char* name) {
  /* Unset or empty gives 0; strtol reads the leading digits, so "12x" gives 12 and "abc" gives 0,
     which leaves the feature off. */
  const char* value = getenv(name);
  return value && *value ? strtol(value, NULL, 10) : 0;
}

/* Always terminated: a longer value is cut to size - 1 characters, an unset one gives the empty
   string. */
static void env_copy(const char* name, char* out, size_t size) {
  const char* value = getenv(name);
  out[0] = 0;
  if (value) {
    strncpy(out, value, size - 1);
    out[size - 1] = 0;
  }
}

/* Goes to the kernel directly, so the shim's own opens are neither counted nor passed through its
   own open; O_CLOEXEC keeps them out of programs the process starts. */
static int raw_open(const char* path, int flags, mode_t mode) {
  return (int)syscall(SYS_openat, AT_FDCWD, path, flags | O_CLOEXEC, mode);
}

/* Repeats after short writes and after EINTR; any other error or a zero-byte write ends it
   silently, since nothing here can report a failure. */
static void raw_write_all(int fd, const char* text, size_t size) {
  while (size > 0) {
    const long n = syscall(SYS_write, fd, text, size);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    text += n;
    size -= (size_t)n;
  }
}

static void sleep_us(long us) {
  struct timespec t;
  /* E.g. 1500000 gives 1 second and 500000000 nanoseconds. */
  t.tv_sec = us / 1000000;
  t.tv_nsec = (us % 1000000) * 1000;
  /* nanosleep stores the time left in t, so a retry after a signal sleeps only the rest. */
  while (syscall(SYS_nanosleep, &t, &t) != 0 && errno == EINTR) {
  }
}

static void write_count(void) {
  /* Runs from the destructor and from _exit or _Exit; O_TRUNC makes the last writer win, so
     writing twice does no harm. */
  if (!g_count_path[0] || getpid() != g_pid) return;
  char text[32];
  /* 32 bytes hold any long with its sign and the newline. */
  const int size = snprintf(text, sizeof text, "%ld\n", __atomic_load_n(&g_count, __ATOMIC_SEQ_CST));
  const int fd = raw_open(g_count_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  raw_write_all(fd, text, (size_t)size);
  syscall(SYS_close, fd);
}

/* SIGKILL cannot be caught, so no handler, atexit function or destructor runs: the count file is
   not written, and the disk holds only what the calls so far left there. */
static void die(void) { syscall(SYS_kill, (long)getpid(), (long)SIGKILL); }

/* The absolute path of `path` relative to `dirfd` (AT_FDCWD for the working
 * directory), or of the open file `fd` when path is NULL. */
static void absolute(int dirfd, const char* path, int fd, char* out, size_t size) {
  /* Worked example: dirfd AT_FDCWD, path "a/b" and working directory "/tmp/x" give "/tmp/x/a/b".
     Nothing is normalised, so "../b" stays "/tmp/x/../b". A failed lookup leaves the base empty,
     and the result is then the relative path after a slash. */
  out[0] = 0;
  /* An absolute path ignores dirfd, as the kernel does. */
  if (path && path[0] == '/') {
    snprintf(out, size, "%s", path);
    return;
  }
  char base[PATH_MAX];
  base[0] = 0;
  /* Calls that name a path resolve against their directory; calls on a descriptor (path NULL) look
     up the descriptor itself. */
  const int which = path ? dirfd : fd;
  if (which == AT_FDCWD) {
    if (!getcwd(base, sizeof base)) base[0] = 0;
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", which);
    /* readlink does not terminate its result, hence the byte left for the zero written next; on
       failure n is -1 and the base becomes empty. */
    const ssize_t n = readlink(link, base, sizeof base - 1);
    base[n > 0 ? n : 0] = 0;
  }
  /* An empty path, as with AT_EMPTY_PATH, names the directory or file itself, so the base alone is
     the answer. */
  if (path && path[0]) {
    snprintf(out, size, "%s/%s", base, path);
  } else {
    snprintf(out, size, "%s", base);
  }
}

static int starts_with(const char* text, const char* prefix) {
  /* The empty prefix is excluded so an unset HOLD_ON or PLANT_ON matches no call; the compare is
     on bytes, so "/tmp/a" also matches "/tmp/ab". */
  return prefix[0] && strncmp(text, prefix, strlen(prefix)) == 0;
}

static int exists_nofollow(const char* path) {
  struct stat st;
  /* A raw stat that does not follow links, so a dangling symbolic link counts as something
     standing there. */
  return syscall(SYS_newfstatat, AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

static void log_event(const char* what, const char* path, long result) {
  if (g_log_fd < 0) return;
  char line[PATH_MAX + 64];
  /* Lines for holds and plants: number 0, no second path, errno 0. */
  const int n = snprintf(line, sizeof line, "0\t%s\t%s\t-\t%ld\t0\n", what, path, result);
  /* snprintf returns the length it wanted, which can exceed the buffer; the cap writes the cut
     line without its lost tail. */
  raw_write_all(g_log_fd, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
}

static void plant(void) {
  /* Something already at the path, even a dangling link, means no plant; the skip is logged with
     result -1. */
  if (exists_nofollow(g_plant_path)) {
    log_event("PLANT-SKIPPED", g_plant_path, -1);
    return;
  }
  /* Logged before acting and with result 0 whether or not the plant then succeeds. */
  log_event("PLANT", g_plant_path, 0);
  /* A link target wins over text when both are set; the target is stored as given, not made
     absolute. */
  if (g_plant_link[0]) {
    syscall(SYS_symlinkat, g_plant_link, AT_FDCWD, g_plant_path);
  } else if (g_plant_text) {
    /* O_EXCL refuses a file that appeared between the check above and this open, so nothing
       already there is overwritten. */
    const int fd = raw_open(g_plant_path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      raw_write_all(fd, g_plant_text, strlen(g_plant_text));
      syscall(SYS_close, fd);
    }
  }
}

static void hold(void) {
  /* The calling thread blocks here in the middle of before: the call is counted but not yet made,
     and other threads keep running. */
  log_event("HOLD", g_hold_file, 0);
  /* No O_TRUNC, so an existing hold file is kept as it is. If it cannot be created, the loop below
     finds nothing and the call goes on at once. */
  const int fd = raw_open(g_hold_file, O_WRONLY | O_CREAT, 0644);
  /* The loop then polls every 10 ms; removing the file from outside releases the call. */
  if (fd >= 0) syscall(SYS_close, fd);
  while (exists_nofollow(g_hold_file)) sleep_us(10000);
}

/* One counted call: its number, function and absolute paths. */
struct call {
  /* Stays 0 for calls in a forked child, which after then ignores. */
  long number;
  /* Points at the string literal the wrapper passes; never copied. */
  const char* function;
  /* Empty unless g_need_paths; path2 is filled only for calls with a second path, such as rename
     and link. */
  char path[PATH_MAX];
  char path2[PATH_MAX];
};

/* Descriptors 0 to 2 return 0 before any fstat. Pipes, sockets and terminals fail S_ISREG, and a
   failing fstat on a closed descriptor also gives 0, so such writes go straight through. */
static int is_regular_fd(int fd) {
  /* Standard output and error are files where the tests collect them, and a
   * terminal elsewhere: not counted, so that the count stays the same. */
  if (fd <= STDERR_FILENO) return 0;
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

/* Everything that happens before a counted call. */
static void before(struct call* c, const char* function, int dirfd, const char* path, int fd,
                   int dirfd2, const char* path2) {
  /* Filled even when the call is not counted, so after can always read function and number. */
  c->function = function;
  c->path[0] = c->path2[0] = 0;
  c->number = 0;
  /* Calls in a forked child keep number 0: no slowing, hold, plant or kill. */
  if (getpid() != g_pid) return;
  /* The number is taken as the call starts, so with threads the log's line order can differ from
     the numbers. */
  c->number = __atomic_add_fetch(&g_count, 1, __ATOMIC_SEQ_CST);
  /* Paths are made before holding or planting because the prefix matches read them. */
  if (g_need_paths) {
    absolute(dirfd, path, fd, c->path, sizeof c->path);
    if (path2) absolute(dirfd2, path2, -1, c->path2, sizeof c->path2);
  }
  /* The steps run in this order, so at the same number a slow-down, a hold and a plant all happen
     before a kill. */
  if (g_slow_us > 0) sleep_us(g_slow_us);
  /* The plain load skips the exchange once done; the exchange then lets exactly one thread into
     hold. */
  if (g_hold_file[0] && !__atomic_load_n(&g_held, __ATOMIC_SEQ_CST)) {
    /* Example: with HOLD_ON "/tmp/t/out", a rename from "/tmp/t/x" to "/tmp/t/out.new" hits
       through its second path. */
    const int hit = c->number == g_hold_at || starts_with(c->path, g_hold_on) ||
                    starts_with(c->path2, g_hold_on);
    if (hit && !__atomic_exchange_n(&g_held, 1, __ATOMIC_SEQ_CST)) hold();
  }
  if (g_plant_path[0] && !__atomic_load_n(&g_planted, __ATOMIC_SEQ_CST)) {
    const int hit = c->number == g_plant_at || starts_with(c->path, g_plant_on) ||
                    starts_with(c->path2, g_plant_on);
    if (hit && !__atomic_exchange_n(&g_planted, 1, __ATOMIC_SEQ_CST)) plant();
  }
  /* The call itself is never made; its log line carries KILLED in place of a result. */
  if (c->number == g_kill_at) {
    if (g_log_fd >= 0) {
      char line[2 * PATH_MAX + 128];
      const int n = snprintf(line, sizeof line, "%ld\t%s\t%s\t%s\tKILLED\t0\n", c->number,
                             function, c->path[0] ? c->path : "-", c->path2[0] ? c->path2 : "-");
      raw_write_all(g_log_fd, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
    }
    die();
  }
}

/* Everything that happens after it; keeps errno as the call left it. */
static void after(const struct call* c, long result) {
  /* errno is taken before anything else runs, since snprintf and the write to the log may change
     it. */
  const int saved = errno;
  /* Nothing ran in before for this call, so errno is still the call's. */
  if (c->number == 0) return;
  if (g_log_fd >= 0) {
    char line[2 * PATH_MAX + 128];
    /* Only a negative result carries errno, e.g. an unlink returning -1 with ENOENT; otherwise the
       field is 0. */
    const int n = snprintf(line, sizeof line, "%ld\t%s\t%s\t%s\t%ld\t%d\n", c->number, c->function,
                           c->path[0] ? c->path : "-", c->path2[0] ? c->path2 : "-", result,
                           result < 0 ? saved : 0);
    raw_write_all(g_log_fd, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
  }
  /* Here the call's effect and its log line are already in place. */
  if (c->number == g_kill_after) die();
  errno = saved;
}

__attribute__((constructor)) static void shim_init(void) {
  /* The constructor runs as the library loads, before main; later getpid checks compare against
     this. */
  g_pid = getpid();
  env_copy("QRW5_SHIM_COUNT", g_count_path, sizeof g_count_path);
  g_kill_at = env_number("QRW5_SHIM_KILL_AT");
  g_kill_after = env_number("QRW5_SHIM_KILL_AFTER");
  g_slow_us = env_number("QRW5_SHIM_SLOW_US");
  g_hold_at = env_number("QRW5_SHIM_HOLD_AT");
  env_copy("QRW5_SHIM_HOLD_ON", g_hold_on, sizeof g_hold_on);
  env_copy("QRW5_SHIM_HOLD_FILE", g_hold_file, sizeof g_hold_file);
  g_plant_at = env_number("QRW5_SHIM_PLANT_AT");
  env_copy("QRW5_SHIM_PLANT_ON", g_plant_on, sizeof g_plant_on);
  env_copy("QRW5_SHIM_PLANT_PATH", g_plant_path, sizeof g_plant_path);
  env_copy("QRW5_SHIM_PLANT_LINK", g_plant_link, sizeof g_plant_link);
  /* strdup keeps the text, since POSIX lets unsetenv invalidate what getenv returned. */
  const char* text = getenv("QRW5_SHIM_PLANT_TEXT");
  if (text) g_plant_text = strdup(text);
  char log_path[PATH_MAX];
  env_copy("QRW5_SHIM_LOG", log_path, sizeof log_path);
  /* O_APPEND lets several runs or processes add to one log; the shim never closes it, so calls up
     to the last one are logged. */
  if (log_path[0]) g_log_fd = raw_open(log_path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  /* Paths are needed only to log them or to match a prefix; a kill or hold by number alone skips
     that work. */
  g_need_paths = g_log_fd >= 0 || g_hold_on[0] || g_plant_on[0];

  static const char* const names[] = {
      "QRW5_SHIM_COUNT",     "QRW5_SHIM_LOG",        "QRW5_SHIM_KILL_AT",  "QRW5_SHIM_KILL_AFTER",
      "QRW5_SHIM_SLOW_US",   "QRW5_SHIM_HOLD_AT",    "QRW5_SHIM_HOLD_ON",  "QRW5_SHIM_HOLD_FILE",
      "QRW5_SHIM_PLANT_AT",  "QRW5_SHIM_PLANT_ON",   "QRW5_SHIM_PLANT_PATH",
      "QRW5_SHIM_PLANT_LINK", "QRW5_SHIM_PLANT_TEXT"};
  /* Removed only after all are read; LD_PRELOAD itself stays, so a started program still loads the
     shim but with no settings, and writes no count or log. */
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) unsetenv(names[i]);
}

/* Runs at a normal exit, not after SIGKILL; _exit skips destructors, hence the wrappers at the
   end. */
__attribute__((destructor)) static void shim_fini(void) { write_count(); }

/* ---------------------------------------------------------------------- */
/* The counted functions. */

static int opens_for_change(int flags) {
  /* O_RDONLY is 0, so a plain read open has none of the bits. O_TMPFILE contains the O_DIRECTORY
     bit, hence the full compare: a plain O_DIRECTORY open does not count. */
  return (flags & (O_CREAT | O_WRONLY | O_RDWR | O_TRUNC)) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

static int fopens_for_change(const char* mode) {
  /* Any 'w', 'a' or '+' counts: "r" and "rb" are not counted, "r+", "wb" and "a" are. */
  return mode && (strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+'));
}

static mode_t mode_argument(int flags, va_list* args) {
  /* The mode is read only when the flags say it was passed, since va_arg past the last argument is
     undefined; it is fetched as int because a mode_t argument is promoted. Otherwise 0 is passed
     on, which the real open ignores. */
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(*args, int) : 0;
}

/* Evaluates the real call between before and after and returns its result from the enclosing
   wrapper, so it must be the wrapper's last statement; the result is widened to long only for the
   log. */
#define COUNTED(ret, function, dirfd, path, fd, dirfd2, path2, call_expression) \
  do {                                                                       \
    struct call c_;                                                          \
    before(&c_, function, dirfd, path, fd, dirfd2, path2);                   \
    ret result_ = call_expression;                                           \
    after(&c_, (long)result_);                                               \
    return result_;                                                          \
  } while (0)

SHIM_EXPORT int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, &args);
  va_end(args);
  resolve_open();
  /* Opens that change nothing go straight through with no number, log or kill: O_RDONLY|O_CLOEXEC
     is not counted, O_WRONLY|O_CREAT is. */
  if (!opens_for_change(flags)) return REAL(open)(path, flags, mode);
  COUNTED(int, "open", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(open)(path, flags, mode));
}

SHIM_EXPORT int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, &args);
  va_end(args);
  resolve_open64();
  if (!opens_for_change(flags)) return REAL(open64)(path, flags, mode);
  COUNTED(int, "open64", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(open64)(path, flags, mode));
}

/* Takes no mode; interposed so that calls reaching the C library through this entry are counted
   like open. */
SHIM_EXPORT int __open_2(const char* path, int flags) {
  resolve___open_2();
  if (!opens_for_change(flags)) return REAL(__open_2)(path, flags);
  COUNTED(int, "__open_2", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(__open_2)(path, flags));
}

SHIM_EXPORT int __open64_2(const char* path, int flags) {
  resolve___open64_2();
  if (!opens_for_change(flags)) return REAL(__open64_2)(path, flags);
  COUNTED(int, "__open64_2", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(__open64_2)(path, flags));
}

SHIM_EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, &args);
  va_end(args);
  resolve_openat();
  if (!opens_for_change(flags)) return REAL(openat)(dirfd, path, flags, mode);
  /* A relative path is logged against dirfd, not the working directory. */
  COUNTED(int, "openat", dirfd, path, -1, AT_FDCWD, NULL, REAL(openat)(dirfd, path, flags, mode));
}

SHIM_EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, &args);
  va_end(args);
  resolve_openat64();
  if (!opens_for_change(flags)) return REAL(openat64)(dirfd, path, flags, mode);
  COUNTED(int, "openat64", dirfd, path, -1, AT_FDCWD, NULL, REAL(openat64)(dirfd, path, flags, mode));
}

SHIM_EXPORT int __openat_2(int dirfd, const char* path, int flags) {
  resolve___openat_2();
  if (!opens_for_change(flags)) return REAL(__openat_2)(dirfd, path, flags);
  COUNTED(int, "__openat_2", dirfd, path, -1, AT_FDCWD, NULL, REAL(__openat_2)(dirfd, path, flags));
}

SHIM_EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
  resolve___openat64_2();
  if (!opens_for_change(flags)) return REAL(__openat64_2)(dirfd, path, flags);
  COUNTED(int, "__openat64_2", dirfd, path, -1, AT_FDCWD, NULL, REAL(__openat64_2)(dirfd, path, flags));
}

SHIM_EXPORT int creat(const char* path, mode_t mode) {
  resolve_creat();
  /* Always counted, since creat always opens for writing with O_CREAT and O_TRUNC. */
  COUNTED(int, "creat", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(creat)(path, mode));
}

SHIM_EXPORT int creat64(const char* path, mode_t mode) {
  resolve_creat64();
  COUNTED(int, "creat64", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(creat64)(path, mode));
}

SHIM_EXPORT FILE* fopen(const char* path, const char* mode) {
  resolve_fopen();
  /* Read-only modes pass through uncounted. */
  if (!fopens_for_change(mode)) return REAL(fopen)(path, mode);
  COUNTED(FILE*, "fopen", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(fopen)(path, mode));
}

SHIM_EXPORT FILE* fopen64(const char* path, const char* mode) {
  resolve_fopen64();
  if (!fopens_for_change(mode)) return REAL(fopen64)(path, mode);
  COUNTED(FILE*, "fopen64", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(fopen64)(path, mode));
}

SHIM_EXPORT ssize_t write(int fd, const void* data, size_t size) {
  resolve_write();
  /* Each write first costs an fstat to decide; only writes to regular files past the standard
     descriptors are counted. */
  if (!is_regular_fd(fd)) return REAL(write)(fd, data, size);
  COUNTED(ssize_t, "write", AT_FDCWD, NULL, fd, AT_FDCWD, NULL, REAL(write)(fd, data, size));
}

SHIM_EXPORT ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  resolve_pwrite();
  if (!is_regular_fd(fd)) return REAL(pwrite)(fd, data, size, offset);
  COUNTED(ssize_t, "pwrite", AT_FDCWD, NULL, fd, AT_FDCWD, NULL, REAL(pwrite)(fd, data, size, offset));
}

SHIM_EXPORT ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  resolve_pwrite64();
  if (!is_regular_fd(fd)) return REAL(pwrite64)(fd, data, size, offset);
  COUNTED(ssize_t, "pwrite64", AT_FDCWD, NULL, fd, AT_FDCWD, NULL,
          REAL(pwrite64)(fd, data, size, offset));
}

SHIM_EXPORT ssize_t writev(int fd, const struct iovec* parts, int count) {
  resolve_writev();
  if (!is_regular_fd(fd)) return REAL(writev)(fd, parts, count);
  COUNTED(ssize_t, "writev", AT_FDCWD, NULL, fd, AT_FDCWD, NULL, REAL(writev)(fd, parts, count));
}

SHIM_EXPORT ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset) {
  resolve_pwritev();
  if (!is_regular_fd(fd)) return REAL(pwritev)(fd, parts, count, offset);
  COUNTED(ssize_t, "pwritev", AT_FDCWD, NULL, fd, AT_FDCWD, NULL,
          REAL(pwritev)(fd, parts, count, offset));
}

SHIM_EXPORT ssize_t copy_file_range(int in, off64_t* in_offset, int out, off64_t* out_offset,
                                    size_t size, unsigned int flags) {
  resolve_copy_file_range();
  /* Counted without the regular-file check that sendfile has; the log names the output
     descriptor's file. */
  COUNTED(ssize_t, "copy_file_range", AT_FDCWD, NULL, out, AT_FDCWD, NULL,
          REAL(copy_file_range)(in, in_offset, out, out_offset, size, flags));
}

SHIM_EXPORT ssize_t sendfile(int out, int in, off_t* offset, size_t size) {
  resolve_sendfile();
  /* Only the output descriptor decides, so sending from a file into a socket is not counted. */
  if (!is_regular_fd(out)) return REAL(sendfile)(out, in, offset, size);
  COUNTED(ssize_t, "sendfile", AT_FDCWD, NULL, out, AT_FDCWD, NULL,
          REAL(sendfile)(out, in, offset, size));
}

SHIM_EXPORT int rename(const char* from, const char* to) {
  resolve_rename();
  /* Both names resolve against the working directory, and a hold or plant prefix may match either. */
  COUNTED(int, "rename", AT_FDCWD, from, -1, AT_FDCWD, to, REAL(rename)(from, to));
}

SHIM_EXPORT int renameat(int fromdir, const char* from, int todir, const char* to) {
  resolve_renameat();
  /* Each name resolves against its own directory descriptor. */
  COUNTED(int, "renameat", fromdir, from, -1, todir, to, REAL(renameat)(fromdir, from, todir, to));
}

SHIM_EXPORT int renameat2(int fromdir, const char* from, int todir, const char* to,
                          unsigned int flags) {
  resolve_renameat2();
  /* The flags are passed on but not logged. */
  COUNTED(int, "renameat2", fromdir, from, -1, todir, to,
          REAL(renameat2)(fromdir, from, todir, to, flags));
}

SHIM_EXPORT int unlink(const char* path) {
  resolve_unlink();
  COUNTED(int, "unlink", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(unlink)(path));
}

SHIM_EXPORT int unlinkat(int dirfd, const char* path, int flags) {
  resolve_unlinkat();
  COUNTED(int, "unlinkat", dirfd, path, -1, AT_FDCWD, NULL, REAL(unlinkat)(dirfd, path, flags));
}

SHIM_EXPORT int mkdir(const char* path, mode_t mode) {
  resolve_mkdir();
  COUNTED(int, "mkdir", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(mkdir)(path, mode));
}

SHIM_EXPORT int mkdirat(int dirfd, const char* path, mode_t mode) {
  resolve_mkdirat();
  COUNTED(int, "mkdirat", dirfd, path, -1, AT_FDCWD, NULL, REAL(mkdirat)(dirfd, path, mode));
}

SHIM_EXPORT int rmdir(const char* path) {
  resolve_rmdir();
  COUNTED(int, "rmdir", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(rmdir)(path));
}

SHIM_EXPORT int link(const char* from, const char* to) {
  resolve_link();
  COUNTED(int, "link", AT_FDCWD, from, -1, AT_FDCWD, to, REAL(link)(from, to));
}

SHIM_EXPORT int linkat(int fromdir, const char* from, int todir, const char* to, int flags) {
  resolve_linkat();
  COUNTED(int, "linkat", fromdir, from, -1, todir, to, REAL(linkat)(fromdir, from, todir, to, flags));
}

SHIM_EXPORT int symlink(const char* target, const char* path) {
  resolve_symlink();
  /* Only the new link's path is logged; the target is text stored in the link, not a path the call
     changes. */
  COUNTED(int, "symlink", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(symlink)(target, path));
}

SHIM_EXPORT int symlinkat(const char* target, int dirfd, const char* path) {
  resolve_symlinkat();
  COUNTED(int, "symlinkat", dirfd, path, -1, AT_FDCWD, NULL, REAL(symlinkat)(target, dirfd, path));
}

SHIM_EXPORT int truncate(const char* path, off_t size) {
  resolve_truncate();
  COUNTED(int, "truncate", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(truncate)(path, size));
}

SHIM_EXPORT int truncate64(const char* path, off64_t size) {
  resolve_truncate64();
  COUNTED(int, "truncate64", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(truncate64)(path, size));
}

SHIM_EXPORT int ftruncate(int fd, off_t size) {
  resolve_ftruncate();
  /* The logged path is where the descriptor points now, read through /proc/self/fd. */
  COUNTED(int, "ftruncate", AT_FDCWD, NULL, fd, AT_FDCWD, NULL, REAL(ftruncate)(fd, size));
}

SHIM_EXPORT int ftruncate64(int fd, off64_t size) {
  resolve_ftruncate64();
  COUNTED(int, "ftruncate64", AT_FDCWD, NULL, fd, AT_FDCWD, NULL, REAL(ftruncate64)(fd, size));
}

SHIM_EXPORT int fallocate(int fd, int mode, off_t offset, off_t size) {
  resolve_fallocate();
  COUNTED(int, "fallocate", AT_FDCWD, NULL, fd, AT_FDCWD, NULL, REAL(fallocate)(fd, mode, offset, size));
}

SHIM_EXPORT int fallocate64(int fd, int mode, off64_t offset, off64_t size) {
  resolve_fallocate64();
  COUNTED(int, "fallocate64", AT_FDCWD, NULL, fd, AT_FDCWD, NULL,
          REAL(fallocate64)(fd, mode, offset, size));
}

SHIM_EXPORT int posix_fallocate(int fd, off_t offset, off_t size) {
  resolve_posix_fallocate();
  /* Its result is an error number rather than -1, so a failure shows in the result field with
     errno 0. */
  COUNTED(int, "posix_fallocate", AT_FDCWD, NULL, fd, AT_FDCWD, NULL,
          REAL(posix_fallocate)(fd, offset, size));
}

SHIM_EXPORT int posix_fallocate64(int fd, off64_t offset, off64_t size) {
  resolve_posix_fallocate64();
  COUNTED(int, "posix_fallocate64", AT_FDCWD, NULL, fd, AT_FDCWD, NULL,
          REAL(posix_fallocate64)(fd, offset, size));
}

SHIM_EXPORT int futimens(int fd, const struct timespec times[2]) {
  resolve_futimens();
  COUNTED(int, "futimens", AT_FDCWD, NULL, fd, AT_FDCWD, NULL, REAL(futimens)(fd, times));
}

SHIM_EXPORT int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) {
  resolve_utimensat();
  /* A null path names the descriptor itself (what futimens does); the C
   * library declares the argument non-null, the kernel takes null. */
  const char* named = path;
  /* The empty asm makes the compiler treat named as possibly changed, so it cannot use the
     non-null declaration to drop the null tests below. */
  __asm__("" : "+r"(named));
  /* With a null path, dirfd is passed as the descriptor, so the logged path is that of the open
     file itself. */
  COUNTED(int, "utimensat", named ? dirfd : AT_FDCWD, named, named ? -1 : dirfd, AT_FDCWD, NULL,
          REAL(utimensat)(dirfd, path, times, flags));
}

SHIM_EXPORT int utimes(const char* path, const struct timeval times[2]) {
  resolve_utimes();
  COUNTED(int, "utimes", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(utimes)(path, times));
}

SHIM_EXPORT int futimes(int fd, const struct timeval times[2]) {
  resolve_futimes();
  COUNTED(int, "futimes", AT_FDCWD, NULL, fd, AT_FDCWD, NULL, REAL(futimes)(fd, times));
}

SHIM_EXPORT int lutimes(const char* path, const struct timeval times[2]) {
  resolve_lutimes();
  COUNTED(int, "lutimes", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(lutimes)(path, times));
}

SHIM_EXPORT int utime(const char* path, const struct utimbuf* times) {
  resolve_utime();
  COUNTED(int, "utime", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(utime)(path, times));
}

SHIM_EXPORT int chmod(const char* path, mode_t mode) {
  resolve_chmod();
  COUNTED(int, "chmod", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(chmod)(path, mode));
}

SHIM_EXPORT int fchmod(int fd, mode_t mode) {
  resolve_fchmod();
  COUNTED(int, "fchmod", AT_FDCWD, NULL, fd, AT_FDCWD, NULL, REAL(fchmod)(fd, mode));
}

SHIM_EXPORT int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  resolve_fchmodat();
  COUNTED(int, "fchmodat", dirfd, path, -1, AT_FDCWD, NULL, REAL(fchmodat)(dirfd, path, mode, flags));
}

SHIM_EXPORT int chown(const char* path, uid_t owner, gid_t group) {
  resolve_chown();
  COUNTED(int, "chown", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(chown)(path, owner, group));
}

SHIM_EXPORT int fchown(int fd, uid_t owner, gid_t group) {
  resolve_fchown();
  COUNTED(int, "fchown", AT_FDCWD, NULL, fd, AT_FDCWD, NULL, REAL(fchown)(fd, owner, group));
}

SHIM_EXPORT int fchownat(int dirfd, const char* path, uid_t owner, gid_t group, int flags) {
  resolve_fchownat();
  COUNTED(int, "fchownat", dirfd, path, -1, AT_FDCWD, NULL,
          REAL(fchownat)(dirfd, path, owner, group, flags));
}

SHIM_EXPORT int lchown(const char* path, uid_t owner, gid_t group) {
  resolve_lchown();
  COUNTED(int, "lchown", AT_FDCWD, path, -1, AT_FDCWD, NULL, REAL(lchown)(path, owner, group));
}

/* A program that leaves through _exit (after a fork, or from a signal
 * handler) still reports its count. */
SHIM_EXPORT void _exit(int status) {
  /* Written first, as nothing runs after the real _exit; in a forked child write_count does
     nothing. */
  write_count();
  resolve__exit();
  REAL(_exit)(status);
  /* Tells the compiler that the real call does not return, matching the function's declaration. */
  __builtin_unreachable();
}

SHIM_EXPORT void _Exit(int status) {
  /* As with _exit, the count is written before leaving, since destructors do not run. */
  write_count();
  resolve__Exit();
  REAL(_Exit)(status);
  __builtin_unreachable();
}
