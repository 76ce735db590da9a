/* The floor under a conversion: the least a program can spend to do kestro's
 * I/O. It starts, reads the pt3-file whole and writes two files of the given
 * sizes through stdio, one block each, as a conversion with a report would.
 *
 *   kestro_io_floor pt3-file it-file it-size text-file text-size
 */
#include <stdio.h>
#include <stdlib.h>

static unsigned char input[16384];
static unsigned char output[1 << 20]; /* zeros; any bytes would do */

static int write_file(const char* path, const char* size_text) {
  const unsigned long size = strtoul(size_text, NULL, 10);
  FILE* file = fopen(path, "wb");
  if (file == NULL || size > sizeof output) return 1;
  if (size != 0 && fwrite(output, size, 1, file) != 1) return 1;
  return fclose(file) != 0;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fputs("usage: kestro_io_floor pt3-file it-file it-size text-file text-size\n", stderr);
    return 2;
  }
  FILE* in = fopen(argv[1], "rb");
  if (in == NULL) return 1;
  const size_t length = fread(input, 1, sizeof input, in);
  fclose(in);
  if (length == 0) return 1;
  return write_file(argv[2], argv[3]) || write_file(argv[4], argv[5]);
}
