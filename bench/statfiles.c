/* statfiles: the least a program can do to tell whether the files of a patch list are present.
 *
 * It reads the list from a local file, builds each entry's path under the root and calls stat()
 * once per entry. Nothing else: no HTTP, no date parsing, no comparison. bench/run times it
 * against a velk-patch re-run over the same complete folder, so the ratio between the two is what
 * velk-patch spends per entry beyond the one system call it cannot avoid.
 *
 *   statfiles <patch-list-file> <root>
 *
 * Prints "<present> present, <missing> missing" and exits 1 when a file is missing, so a bench
 * run never times a stat of nothing.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: statfiles <patch-list-file> <root>\n");
        return 2;
    }
    FILE *list = fopen(argv[1], "r");
    if (!list) {
        perror(argv[1]);
        return 2;
    }
    const char *root = argv[2];
    char *line = NULL;
    size_t capacity = 0;
    ssize_t length;
    long lineNumber = 0, present = 0, missing = 0;
    char path[8192];
    while ((length = getline(&line, &capacity, list)) != -1) {
        /* The first three lines are the header: base address, version and size. */
        if (++lineNumber <= 3)
            continue;
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            line[--length] = '\0';
        if (length == 0)
            continue;
        /* index TAB folder TAB name TAB size TAB date */
        char *folder = strchr(line, '\t');
        char *name = folder ? strchr(folder + 1, '\t') : NULL;
        char *end = name ? strchr(name + 1, '\t') : NULL;
        if (!end) {
            fprintf(stderr, "line %ld is not an entry\n", lineNumber);
            return 2;
        }
        *name++ = '\0';
        *end = '\0';
        folder++;
        /* The root folder is "/" alone; any other folder already begins with its slash. */
        int written = snprintf(path, sizeof path, "%s%s/%s", root, strcmp(folder, "/") == 0 ? "" : folder, name);
        if (written < 0 || (size_t)written >= sizeof path) {
            fprintf(stderr, "line %ld: path too long\n", lineNumber);
            return 2;
        }
        struct stat status;
        if (stat(path, &status) == 0)
            present++;
        else
            missing++;
    }
    free(line);
    fclose(list);
    printf("%ld present, %ld missing\n", present, missing);
    return missing == 0 ? 0 : 1;
}
