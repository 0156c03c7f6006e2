// A FUSE file system that stands for a mount that no longer answers (sshfs
// or NFS after the network went, a FUSE server that hangs): its root holds
// one folder, "hang", and no lookup of a name in that folder is answered.
// The lookup's caller waits until the connection is aborted, or until a
// lookup of "answer" in the root, after which the waiting lookups fail and
// every name in "hang" is a symbolic link to <target>, when one was given.
//
//   wendral_hanging_fs <mount point> [<target>]
//
// Runs in the foreground until it is killed, which aborts the connection;
// it is killed with its parent too, so that a crashed test leaves no hanging
// mount behind.
#define FUSE_USE_VERSION 34

#include <fuse_lowlevel.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr fuse_ino_t kHangInode = 2;
constexpr fuse_ino_t kLinkInode = 3;
// The root and "hang" never change: the kernel need not ask again.
constexpr double kForever = 86400;

const char* link_target = nullptr;
bool answering = false;
std::vector<fuse_req_t> waiting;  // the lookups not answered yet

struct stat StatOf(fuse_ino_t inode) {
  struct stat info = {};
  info.st_ino = inode;
  if (inode == kLinkInode) {
    info.st_mode = S_IFLNK | 0777;
    info.st_size = static_cast<off_t>(strlen(link_target));
  } else {
    info.st_mode = S_IFDIR | 0755;
  }
  info.st_nlink = inode == kLinkInode ? 1 : 2;
  info.st_uid = getuid();
  info.st_gid = getgid();
  return info;
}

void Lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  if (parent == kHangInode) {
    if (!answering) {
      // The request stays with the server, so its caller waits even through
      // a SIGKILL, as on a dead NFS or sshfs mount.
      waiting.push_back(request);
    } else if (link_target == nullptr) {
      fuse_reply_err(request, ENOENT);
    } else {
      fuse_entry_param entry = {};
      entry.ino = kLinkInode;
      entry.attr = StatOf(kLinkInode);
      fuse_reply_entry(request, &entry);
    }
    return;
  }
  if (parent == FUSE_ROOT_ID && strcmp(name, "hang") == 0) {
    fuse_entry_param entry = {};
    entry.ino = kHangInode;
    entry.attr = StatOf(kHangInode);
    entry.attr_timeout = kForever;
    entry.entry_timeout = kForever;
    fuse_reply_entry(request, &entry);
    return;
  }
  if (parent == FUSE_ROOT_ID && strcmp(name, "answer") == 0) {
    answering = true;
    for (const fuse_req_t stuck : waiting) fuse_reply_err(stuck, EIO);
    waiting.clear();
  }
  fuse_reply_err(request, ENOENT);
}

void GetAttr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
  if (inode != FUSE_ROOT_ID && inode != kHangInode && inode != kLinkInode) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  const struct stat info = StatOf(inode);
  fuse_reply_attr(request, &info, inode == kLinkInode ? 0 : kForever);
}

void ReadLink(fuse_req_t request, fuse_ino_t inode) {
  if (inode != kLinkInode) {
    fuse_reply_err(request, EINVAL);
    return;
  }
  fuse_reply_readlink(request, link_target);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: %s <mount point> [<target>]\n", argv[0]);
    return 2;
  }
  if (argc == 3) link_target = argv[2];
  const pid_t parent = getppid();
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) return 1;

  char fsname[] = "-ofsname=wendral-hanging";
  char* options[] = {argv[0], fsname, nullptr};
  fuse_args args = FUSE_ARGS_INIT(2, options);
  fuse_lowlevel_ops operations = {};
  operations.lookup = Lookup;
  operations.getattr = GetAttr;
  operations.readlink = ReadLink;
  fuse_session* session = fuse_session_new(&args, &operations, sizeof operations, nullptr);
  if (session == nullptr) return 1;
  if (fuse_session_mount(session, argv[1]) != 0) {
    fuse_session_destroy(session);
    return 1;
  }
  const int result = fuse_session_loop(session);
  fuse_session_unmount(session);
  fuse_session_destroy(session);
  return result == 0 ? 0 : 1;
}
