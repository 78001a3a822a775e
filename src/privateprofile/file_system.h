// What the file system under a profile does that the layer must know: how
// far its stat can be trusted, and how far its locks reach.
//
// A home directory served over the network is shared by every machine its
// user logs on to, and programs on two machines may write one profile at
// once. Three things then differ from one machine's disk:
// - Names and attributes come from caches. A network or user-space client
//   answers a lookup from what it learnt a moment ago (GlusterFS's client a
//   second, NFS's attribute cache seconds), so the name of a profile that
//   another machine has just replaced still leads to the old file, whose
//   open then fails with ESTALE or reads the old content. Listing the
//   directory makes the client fetch its entries afresh, and a reader does
//   that before it opens the profile there (profile_file); a writer lists
//   it anyway, for its sweep of temporaries. Nothing read there is kept
//   (file_stamp.h).
// - flock may be a record lock. NFS's client sends a flock to the server as
//   a record lock over the whole file, owned by the open file: the same
//   owner as our open-file-description lock on the same descriptor. Taking
//   both then asks the server twice for one lock, and the record lock
//   alone already excludes every other owner, an older writer's flock
//   included; so there the writer takes the record lock alone
//   (profile_lock).
// - Locks may stay on one machine. sshfs passes no lock to its server, nor
//   does NFS mounted with local_lock=all or local_lock=posix (nolock), nor
//   SMB mounted with nobrl: each machine's writers then exclude only each
//   other, and two machines' writers would each replace the profile with
//   their own edit of the same version. A write there is refused, with the
//   reason noted for the tool, rather than made unsafely.
//
// The facts come from the file system's magic number (fstatfs) and, for
// the kinds whose behaviour depends on the mount (NFS, SMB, FUSE), from the
// mount's line in /proc/self/mountinfo. They are kept per device for the
// life of the process, so that a save on a local disk makes no call for
// them after the first. A fresh read learns them again from its fstatfs,
// which it always made; a device number that another file system takes
// over within one process's life is seen then.
#ifndef ZDREL_PRIVATEPROFILE_FILE_SYSTEM_H
#define ZDREL_PRIVATEPROFILE_FILE_SYSTEM_H

#include <sys/types.h>

namespace zdrel::file_system {

struct Facts {
  // stat may answer from a cache of another machine's or process's
  // attributes: NFS, SMB, FUSE, 9P, Ceph, AFS. Also where the file system
  // could not be told.
  bool stat_may_be_stale = true;
  // Known to keep coarse times whatever a stamp shows: FAT, HFS.
  bool coarse_times = false;
  // The client sends flock to the server as a record lock (NFS without
  // local_lock=flock).
  bool flock_is_record_lock = false;
  // Locks reach no other machine that may write the same file.
  bool locks_stay_local = false;
};

// What a writer needs of the file system fd lies on, whose fstat gave
// device: without a call where the device is a block device's, else the
// kept facts where this process has learnt them, else learnt now. Whether
// stat may be stale or times are coarse is not told for a block device
// (a FAT or fuseblk one): a reader asks Learn.
Facts Of(int fd, dev_t device);
// Learnt now (one fstatfs; the mount table too where the kind of file
// system needs it), and kept for device.
Facts Learn(int fd, dev_t device);
// The kept facts of device; false when none are kept.
bool Known(dev_t device, Facts* out_facts);

// Tests forget what was learnt.
void ForgetForTesting();

}  // namespace zdrel::file_system

#endif  // ZDREL_PRIVATEPROFILE_FILE_SYSTEM_H
