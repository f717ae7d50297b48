// Files that must not be shared with other users: scratch space for keys, and
// the file a program writes before it replaces another.
//
// Keys are the user's data, and a scratch directory such as /tmp or /var/tmp
// belongs to everyone: a predictable name there can be taken in advance (a
// symlink planted at it would make us write through it), and a readable file
// shows the keys to every user. So every such file is created here, and only
// here: exclusively (an existing name, a symlink included, is never opened),
// under an unpredictable name, with mode 0600.
//
// Use:
//   FILE *scratch = vorn::private_temp_file(dir, "vorn_thing_");  // read back by this process only
//   std::string path; int fd = vorn::create_private_file(dir, "out.tmp.", &path);  // kept under a name
// Neither depends on anything else in the library, so a program may compile
// private_file.cpp in beside it.
#ifndef VORN_PRIVATE_FILE_H
#define VORN_PRIVATE_FILE_H

#include <cstdio>
#include <string>

namespace vorn {

// Creates "<dir>/<prefix>XXXXXX", the X's replaced by unpredictable characters,
// exclusively, mode 0600, close-on-exec. An empty dir is the current directory.
// Returns the open descriptor (read and write) and sets *path to the name, or
// returns -1 with errno set.
int create_private_file(const std::string &dir, const char *prefix, std::string *path);

// A scratch file that only this process reads back: created as above, then
// unlinked at once, so nothing of it outlives the stream however the process
// ends (SIGKILL included). Open for writing and reading ("w+b"); null, with
// errno set, when it cannot be created.
FILE *private_temp_file(const std::string &dir, const char *prefix);

// True when every user may create and remove files in dir and the sticky bit
// does not stop them from removing or renaming ours: names there can be
// swapped under a program. False also when dir cannot be examined.
bool directory_open_to_all(const std::string &dir);

} // namespace vorn

#endif
