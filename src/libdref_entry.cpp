// libdref.so is the library's core with only the exported functions visible (see libdref.map).
