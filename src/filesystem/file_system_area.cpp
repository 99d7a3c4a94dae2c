// The file-system services area: the comparison list's entries, file objects, copies, special
// streams and links. Every unit of the area lives in its own file beside this one.
