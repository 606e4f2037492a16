#include "OwnerAndMode.h"

#include <endian.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Descriptor.h"

namespace {

// The parts of a stored ACL, little-endian: a version word, then (tag, permissions,
// id) entries.
constexpr size_t kAclHeader = 4;
constexpr size_t kAclEntry = 8;
constexpr uint16_t kAclUserObject = 0x01;
constexpr uint16_t kAclGroupObject = 0x04;
constexpr uint16_t kAclMask = 0x10;
constexpr uint16_t kAclOther = 0x20;
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

// The permissions of an ACL's entry with this tag (one without an id), or -1.
int AclEntry(const std::vector<char>& acl, uint16_t wanted) {
  for (size_t at = kAclHeader; at + kAclEntry <= acl.size(); at += kAclEntry) {
    uint16_t tag, permissions;
    std::memcpy(&tag, &acl[at], 2);
    std::memcpy(&permissions, &acl[at + 2], 2);
    if (le16toh(tag) == wanted) return le16toh(permissions) & 7;
  }
  return -1;
}

void ClearGroupEntryOfAcl(std::vector<char>* acl) {
  for (size_t at = kAclHeader; at + kAclEntry <= acl->size(); at += kAclEntry) {
    uint16_t tag;
    std::memcpy(&tag, &(*acl)[at], 2);
    if (le16toh(tag) == kAclGroupObject) std::memset(&(*acl)[at + 2], 0, 2);
  }
}

bool GetAttribute(const char* file, const char* name, std::vector<char>* value) {
  const ssize_t size = getxattr(file, name, nullptr, 0);
  if (size < 0) return false;
  value->resize(static_cast<size_t>(size));
  const ssize_t got = getxattr(file, name, value->data(), value->size());
  if (got < 0) return false;
  value->resize(static_cast<size_t>(got));
  return true;
}

// What the replacement's group class may hold, and what the old file gave its owning
// group (both as group-class bits).
struct GroupGrants {
  mode_t group_class;
  mode_t owning_group;
};

// Carries the old file's user and trusted attributes and its access ACL to the
// replacement where this process may set them (security ones, such as file capabilities,
// were granted to the old file, as the set-id bits were). An ACL that names the owning
// group is carried without that group's entry when the group could not be kept. The
// group class may hold the old one's permissions if the ACL came along or there was none
// (then they are the group's), else only what the owning group was granted, if it was kept.
GroupGrants CarryAttributes(int old_file, int fd, const struct stat& old_stat, bool group_kept) {
  const mode_t group_class = old_stat.st_mode & S_IRWXG;
  // By name through /proc: a descriptor opened O_PATH takes no f*xattr call.
  const std::string old_path = ByDescriptor(old_file);
  std::vector<char> names;
  const ssize_t size = listxattr(old_path.c_str(), nullptr, 0);
  if (size > 0) {
    names.resize(static_cast<size_t>(size));
    const ssize_t got = listxattr(old_path.c_str(), names.data(), names.size());
    names.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  bool had_acl = false, acl_carried = false;
  int group_entry = -1;
  std::vector<char> value;
  for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    const bool acl = std::strcmp(name, kAccessAcl) == 0;
    if (!acl && std::strncmp(name, "user.", 5) != 0 && std::strncmp(name, "trusted.", 8) != 0) continue;
    if (!GetAttribute(old_path.c_str(), name, &value)) {
      if (acl) had_acl = true;  // there, but unreadable: nothing known of the group's part
      continue;
    }
    if (acl) {
      had_acl = true;
      group_entry = AclEntry(value, kAclGroupObject);
      if (!group_kept) ClearGroupEntryOfAcl(&value);
    }
    const bool set = fsetxattr(fd, name, value.data(), value.size(), 0) == 0;
    if (acl) acl_carried = set;
  }
  // One the directory's default ACL gave the temporary is no grant of the old file's.
  if (!acl_carried) (void)fremovexattr(fd, kAccessAcl);
  // The group-class bits of a file with an ACL are its mask, the most any entry may have;
  // the owning group had its entry's permissions within it.
  const mode_t owning_group =
      !had_acl ? group_class : group_entry < 0 ? 0 : group_class & (static_cast<mode_t>(group_entry) << 3);
  if (!group_kept) return {acl_carried ? group_class : 0, owning_group};
  return {!had_acl || acl_carried ? group_class : owning_group, owning_group};
}

}  // namespace

// The replacement of a regular file takes its owner and group (a root run must not hand a
// user's file to root; a run that could not keep the owner was refused), or, where this
// process may not give the group, the owner alone; its attributes as CarryAttributes says;
// and its permissions but the set-id bits, which were granted to the old program, not to
// a picture written by whoever runs this. Nobody gains: the people of a group that could
// not be kept may now be among the others, so they get no more than the group had.
int KeepOwnerAndMode(int fd, int old_file) {
  struct stat old_stat;
  if (fstat(old_file, &old_stat) != 0) return errno;
  int failure = 0;
  if (fchown(fd, old_stat.st_uid, old_stat.st_gid) != 0) {
    failure = errno;
    (void)fchown(fd, static_cast<uid_t>(-1), old_stat.st_gid);
  }
  struct stat now;
  if (fstat(fd, &now) != 0) return errno;
  if (now.st_uid != old_stat.st_uid) return failure != 0 ? failure : EPERM;
  const bool group_kept = now.st_gid == old_stat.st_gid;
  const GroupGrants grants = CarryAttributes(old_file, fd, old_stat, group_kept);
  mode_t other = old_stat.st_mode & S_IRWXO;
  if (!group_kept) other &= grants.owning_group >> 3;
  const mode_t mode = (old_stat.st_mode & (S_ISVTX | S_IRWXU)) | grants.group_class | other;
  return fchmod(fd, mode) == 0 ? 0 : errno;
}

// The mode a plain create (0666) would give a new file in directory. Where the directory
// has a default ACL, that create takes the file's permissions from it and not from the
// umask; the temporary, created for its owner alone, lost them.
mode_t NewFileMode(int directory) {
  std::vector<char> acl;
  if (!GetAttribute(ByDescriptor(directory).c_str(), kDefaultAcl, &acl)) return 0666 & ~ProcessUmask();
  const int owner = AclEntry(acl, kAclUserObject);
  const int mask = AclEntry(acl, kAclMask);
  const int group_class = mask >= 0 ? mask : AclEntry(acl, kAclGroupObject);
  const int other = AclEntry(acl, kAclOther);
  if (owner < 0 || group_class < 0 || other < 0) return 0666 & ~ProcessUmask();
  return static_cast<mode_t>(owner << 6 | group_class << 3 | other) & 0666;
}

mode_t ProcessUmask() {
  // Read once, by the first output's check, before the plug-in starts any thread that could
  // create a file in the moment the mask is cleared.
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}
