/* A C program on libddm2it, built against the installed library (shared and
 * static) by library_test.sh, which compares what it does with what the
 * command line does for the same files:
 *
 *   library_test convert WAVESET SONG ROWS MODULE   as ddm2it -w WAVESET [-r ROWS] SONG
 *   library_test lines WAVESET SONG ROWS MODULE     the same, the lines handed on as they are
 *                                                   made, both files read from a stream
 *   library_test pieces WAVESET SONG ROWS MODULE    the same, the waveset read in place, the
 *                                                   song from a file read at offsets too, the
 *                                                   module read a piece at a time
 *   library_test list_lines WAVESET SONG            as ddm2it -s, the listing handed on
 *   library_test list WAVESET SONG                  as ddm2it -s -w WAVESET SONG
 *   library_test midi WAVESET SONG FILE             the MIDI file of -m FILE
 *   library_test waves WAVESET DIR                  the files of -e DIR
 *   library_test waves_each WAVESET DIR             the same, each file handed on as it is made
 *   library_test threads WAVESET DIR SONG...        every song at once, one thread each,
 *                                                   the waveset shared; modules into DIR
 *   library_test contract WAVESET SONG              the interface's promises on odd calls
 *
 * All but the last two print what the command line prints on standard output
 * and exit with its status. The caller's bytes are freed right after each
 * read, but for a waveset read in place, which keeps them. */
#define _POSIX_C_SOURCE 200809L

#include <ddm2it/ddm2it.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void check(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

/* The whole file at `path` in memory, its size in *size; exits on failure. */
static unsigned char* slurp(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    unsigned char* bytes = NULL;
    size_t used = 0;
    size_t room = 0;
    if (file == NULL) {
        perror(path);
        exit(100);
    }
    for (;;) {
        size_t got;
        if (used == room) {
            unsigned char* more;
            room = room == 0 ? 65536 : room * 2;
            more = realloc(bytes, room);
            if (more == NULL) exit(100);
            bytes = more;
        }
        got = fread(bytes + used, 1, room - used, file);
        if (got == 0) break;
        used += got;
    }
    fclose(file);
    *size = used;
    return bytes;
}

static void spill(const char* path, const unsigned char* bytes, size_t size) {
    FILE* file = fopen(path, "wb");
    if (file == NULL || fwrite(bytes, 1, size, file) != size || fclose(file) != 0) {
        perror(path);
        exit(100);
    }
}

static ddm2it_waveset* read_waveset(const char* path, int* status, char** message) {
    size_t size;
    unsigned char* bytes = slurp(path, &size);
    ddm2it_waveset* waveset = ddm2it_waveset_read(bytes, size, path, status, message);
    free(bytes);
    return waveset;
}

static ddm2it_song* read_song(const char* path, int* status, char** message) {
    size_t size;
    unsigned char* bytes = slurp(path, &size);
    ddm2it_song* song = ddm2it_song_read(bytes, size, path, status, message);
    free(bytes);
    return song;
}

/* A song file read through ddm2it_source: in order only, or also at offsets. */
struct file_source {
    FILE* file;
    const char* failure; /* what a read that fails says, NULL for none */
};

static long long source_read(void* context, void* into, size_t size) {
    struct file_source* source = context;
    size_t got = fread(into, 1, size, source->file);
    return ferror(source->file) ? -1 : (long long)got;
}

static long long source_read_ahead(void* context, void* into, size_t size, unsigned long long ahead) {
    struct file_source* source = context;
    long at = ftell(source->file);
    long long got;
    if (at < 0 || fseek(source->file, (long)ahead, SEEK_CUR) != 0) return -1;
    got = source_read(context, into, size);
    if (fseek(source->file, at, SEEK_SET) != 0) return -1;
    return got;
}

static void source_skip(void* context, unsigned long long count) {
    struct file_source* source = context;
    fseek(source->file, (long)count, SEEK_CUR);
}

static const char* source_error(void* context) {
    const struct file_source* source = context;
    return source->failure != NULL ? source->failure : "Input/output error";
}

/* The file at `path` as a source for a read, at offsets too where `seek` is
 * set; closed with fclose(from->file) after the read. */
static void open_source(const char* path, int seek, struct file_source* from, ddm2it_source* source) {
    long size;
    from->file = fopen(path, "rb");
    from->failure = NULL;
    if (from->file == NULL || fseek(from->file, 0, SEEK_END) != 0 || (size = ftell(from->file)) < 0 ||
        fseek(from->file, 0, SEEK_SET) != 0) {
        perror(path);
        exit(100);
    }
    source->context = from;
    source->read = source_read;
    source->read_ahead = seek ? source_read_ahead : NULL;
    source->skip = seek ? source_skip : NULL;
    source->error = source_error;
    source->size = seek ? size : -1;
}

static ddm2it_song* read_song_source(const char* path, int seek, int* status, char** message) {
    struct file_source from;
    ddm2it_source source;
    ddm2it_song* song;
    open_source(path, seek, &from, &source);
    song = ddm2it_song_read_source(&source, path, status, message);
    fclose(from.file);
    return song;
}

static ddm2it_waveset* read_waveset_source(const char* path, int* status, char** message) {
    struct file_source from;
    ddm2it_source source;
    ddm2it_waveset* waveset;
    open_source(path, 0, &from, &source);
    waveset = ddm2it_waveset_read_source(&source, path, status, message);
    fclose(from.file);
    return waveset;
}

/* Reads the waveset, then the song, as the command line does; on failure
 * prints the message and gives the status, else 0. */
static int read_both(const char* waveset_path, const char* song_path, ddm2it_waveset** waveset,
                     ddm2it_song** song) {
    int status = -100;
    char* message = NULL;
    *song = NULL;
    *waveset = read_waveset(waveset_path, &status, &message);
    if (*waveset == NULL) {
        check(status != DDM2IT_OK && message != NULL, "a failed read gives a status and a message");
        printf("%s\n", message);
        ddm2it_free_message(message);
        return status;
    }
    check(status == DDM2IT_OK && message == NULL, "a read gives status 0 and no message");
    *song = read_song(song_path, &status, &message);
    if (*song == NULL) {
        printf("%s\n", message);
        ddm2it_free_message(message);
        ddm2it_waveset_free(*waveset);
        *waveset = NULL;
        return status;
    }
    return 0;
}

/* Prints the output as the command line prints it and gives its status. */
static int finish(ddm2it_output* output) {
    int status;
    if (output == NULL) {
        fprintf(stderr, "no memory for an output\n");
        return 100;
    }
    fputs(ddm2it_output_text(output), stdout);
    status = ddm2it_output_status(output);
    if (status != DDM2IT_OK) printf("%s\n", ddm2it_output_message(output));
    check((status == DDM2IT_OK) == (ddm2it_output_message(output)[0] == '\0'),
          "a message exactly on failure");
    return status;
}

/* A failure's message ends in its reason alone. */
static void check_reason(const ddm2it_output* output) {
    const char* message = ddm2it_output_message(output);
    const char* reason = ddm2it_output_reason(output);
    size_t message_length = strlen(message);
    size_t reason_length = strlen(reason);
    if (ddm2it_output_status(output) == DDM2IT_OK) {
        check(reason_length == 0, "no reason on success");
        return;
    }
    check(reason_length > 0 && message_length > reason_length + 2 &&
              strcmp(message + message_length - reason_length, reason) == 0 &&
              strncmp(message + message_length - reason_length - 2, ": ", 2) == 0,
          "a message ends in \": REASON\"");
}

static void print_text(void* context, const char* text, size_t length) {
    check(context == stdout, "a callback gets its context");
    check(length > 0 && text[length - 1] == '\n', "text ends in a newline");
    fwrite(text, 1, length, stdout);
}

static void write_file_of(const ddm2it_output* output, size_t index, const char* path) {
    size_t size = 0;
    const unsigned char* data = ddm2it_output_file_data(output, index, &size);
    spill(path, data, size);
}

static int run_convert(char** argv) {
    ddm2it_waveset* waveset;
    ddm2it_song* song;
    ddm2it_output* output;
    int status = read_both(argv[0], argv[1], &waveset, &song);
    if (status != 0) return status;
    output = ddm2it_convert(song, waveset, atoi(argv[2]));
    /* What an output holds needs neither the song nor the waveset. */
    ddm2it_song_free(song);
    ddm2it_waveset_free(waveset);
    status = finish(output);
    if (status == DDM2IT_OK) {
        check(ddm2it_output_file_count(output) == 1, "a module is one file");
        write_file_of(output, 0, argv[3]);
    } else {
        check(ddm2it_output_file_count(output) == 0 && ddm2it_output_figure(output, DDM2IT_FIGURE_PATTERNS) == 0,
              "a failure makes no file and no patterns");
    }
    ddm2it_output_free(output);
    return status;
}

/* As run_convert, through ddm2it_convert_lines: `pieces` reads the waveset in
 * place and the song at offsets too, and makes the module in pieces; else
 * both files are read in order only and the module made whole. */
static int run_convert_lines(char** argv, int pieces) {
    int status = -100;
    char* message = NULL;
    size_t waveset_size = 0;
    unsigned char* waveset_bytes = pieces ? slurp(argv[0], &waveset_size) : NULL;
    ddm2it_waveset* waveset = pieces ? ddm2it_waveset_read_in_place(waveset_bytes, waveset_size, argv[0], &status,
                                                                    &message)
                                     : read_waveset_source(argv[0], &status, &message);
    ddm2it_song* song = NULL;
    ddm2it_output* output;
    if (waveset != NULL) song = read_song_source(argv[1], pieces, &status, &message);
    if (song == NULL) {
        printf("%s\n", message);
        ddm2it_free_message(message);
        ddm2it_waveset_free(waveset);
        free(waveset_bytes);
        return status;
    }
    output = ddm2it_convert_lines(song, waveset, atoi(argv[2]),
                                  pieces ? DDM2IT_FILE_IN_PIECES : DDM2IT_WHOLE_FILE, print_text, stdout);
    ddm2it_song_free(song);
    check(output == NULL || ddm2it_output_text(output)[0] == '\0', "the lines are not kept in the text");
    status = finish(output);
    check_reason(output);
    if (status == DDM2IT_OK) {
        size_t size = ddm2it_output_file_size(output, 0);
        unsigned char* bytes = malloc(size + 1);
        size_t done = 0;
        size_t whole_size = 0;
        const unsigned char* whole;
        if (bytes == NULL) exit(100);
        check(ddm2it_output_file_count(output) == 1, "a module is one file");
        check((ddm2it_output_file_data(output, 0, NULL) == NULL) == pieces, "bytes in pieces are not whole");
        /* Pieces of an odd size, the last cut short by the file's end. */
        while (done < size) {
            size_t got = ddm2it_output_file_read(output, 0, done, bytes + done, 4097);
            check(got > 0, "a piece inside the file");
            if (got == 0) break;
            done += got;
        }
        check(ddm2it_output_file_read(output, 0, size, bytes, 1) == 0, "nothing past the file's end");
        spill(argv[3], bytes, size);
        check(ddm2it_output_make_whole(output) == DDM2IT_OK, "made whole");
        whole = ddm2it_output_file_data(output, 0, &whole_size);
        check(whole != NULL && whole_size == size && memcmp(whole, bytes, size) == 0,
              "the file made whole holds the bytes of its pieces");
        free(bytes);
    } else {
        check(ddm2it_output_file_count(output) == 0, "a failure makes no file");
    }
    ddm2it_output_free(output);
    ddm2it_waveset_free(waveset);
    free(waveset_bytes);
    return status;
}

/* The listing, in the output's text or, with `handed_on`, through a callback. */
static int run_list(char** argv, int handed_on) {
    ddm2it_waveset* waveset;
    ddm2it_song* song;
    ddm2it_output* output;
    int status = read_both(argv[0], argv[1], &waveset, &song);
    if (status != 0) return status;
    output = handed_on ? ddm2it_list_lines(song, print_text, stdout) : ddm2it_list(song);
    status = finish(output);
    check(ddm2it_output_file_count(output) == 0, "a listing makes no file");
    check(!handed_on || ddm2it_output_text(output)[0] == '\0', "the listing handed on is not kept in the text");
    ddm2it_output_free(output);
    ddm2it_song_free(song);
    ddm2it_waveset_free(waveset);
    return status;
}

static int run_midi(char** argv) {
    ddm2it_waveset* waveset;
    ddm2it_song* song;
    ddm2it_output* output;
    int status = read_both(argv[0], argv[1], &waveset, &song);
    if (status != 0) return status;
    output = ddm2it_midi(song, waveset);
    status = finish(output);
    if (status == DDM2IT_OK) write_file_of(output, 0, argv[2]);
    ddm2it_output_free(output);
    ddm2it_song_free(song);
    ddm2it_waveset_free(waveset);
    return status;
}

/* Writes each file handed on into the folder `context` names. */
static int write_into(void* context, const char* name, const unsigned char* data, size_t size) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", (const char*)context, name);
    spill(path, data, size);
    return 0;
}

/* Files handed on until the second, where the export is stopped: their count
 * and the name of the last. */
struct stopper {
    int files;
    char name[256];
};

static int stop_at_second(void* context, const char* name, const unsigned char* data, size_t size) {
    struct stopper* stopper = context;
    (void)data;
    check(size > 0, "a file handed on has bytes");
    snprintf(stopper->name, sizeof stopper->name, "%s", name);
    return ++stopper->files == 2;
}

/* The waves exported into the output or, with `handed_on`, through a callback. */
static int run_waves(char** argv, int handed_on) {
    int status;
    char* message = NULL;
    size_t i;
    ddm2it_output* output;
    ddm2it_waveset* waveset = read_waveset(argv[0], &status, &message);
    if (waveset == NULL) {
        printf("%s\n", message);
        ddm2it_free_message(message);
        return status;
    }
    output = handed_on ? ddm2it_export_waves_each(waveset, write_into, argv[1]) : ddm2it_export_waves(waveset);
    check(!handed_on || ddm2it_output_file_count(output) == 0, "files handed on are not kept");
    ddm2it_waveset_free(waveset);
    status = finish(output);
    for (i = 0; i < ddm2it_output_file_count(output); ++i) {
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", argv[1], ddm2it_output_file_name(output, i));
        write_file_of(output, i, path);
    }
    ddm2it_output_free(output);
    return status;
}

/* One thread's work: its song converted a few times with the shared waveset,
 * every module the same. */
struct job {
    const ddm2it_waveset* waveset;
    const ddm2it_song* song;
    ddm2it_output* first;
    int same;
};

static void* convert_job(void* argument) {
    struct job* job = argument;
    int round;
    size_t first_size = 0;
    const unsigned char* first_data;
    job->first = ddm2it_convert(job->song, job->waveset, 0);
    job->same = job->first != NULL;
    if (!job->same) return NULL;
    first_data = ddm2it_output_file_data(job->first, 0, &first_size);
    for (round = 0; round < 3; ++round) {
        ddm2it_output* again = ddm2it_convert(job->song, job->waveset, 0);
        size_t size = 0;
        const unsigned char* data = ddm2it_output_file_data(again, 0, &size);
        if (ddm2it_output_status(again) != ddm2it_output_status(job->first) || size != first_size ||
            (size > 0 && memcmp(data, first_data, size) != 0))
            job->same = 0;
        ddm2it_output_free(again);
    }
    return NULL;
}

static int run_threads(int argc, char** argv) {
    int status;
    char* message = NULL;
    int count = argc - 2;
    int i;
    struct job* jobs = calloc((size_t)count, sizeof *jobs);
    pthread_t* threads = calloc((size_t)count, sizeof *threads);
    ddm2it_waveset* waveset = read_waveset(argv[0], &status, &message);
    if (waveset == NULL || jobs == NULL || threads == NULL) return 100;
    for (i = 0; i < count; ++i) {
        jobs[i].waveset = waveset;
        jobs[i].song = read_song(argv[2 + i], &status, &message);
        if (jobs[i].song == NULL) return 100;
    }
    for (i = 0; i < count; ++i)
        check(pthread_create(&threads[i], NULL, convert_job, &jobs[i]) == 0, "thread");
    for (i = 0; i < count; ++i) {
        char path[4096];
        pthread_join(threads[i], NULL);
        check(jobs[i].same, "a song converted again at the same time gives the same module");
        if (ddm2it_output_status(jobs[i].first) == DDM2IT_OK) {
            snprintf(path, sizeof path, "%s/%s", argv[1], ddm2it_output_file_name(jobs[i].first, 0));
            write_file_of(jobs[i].first, 0, path);
        }
        ddm2it_output_free(jobs[i].first);
        ddm2it_song_free((ddm2it_song*)jobs[i].song);
    }
    ddm2it_waveset_free(waveset);
    free(jobs);
    free(threads);
    return failures == 0 ? 0 : 1;
}

/* Sources that fail: one whose reads fail, one that reads more than asked. */
static long long failing_read(void* context, void* into, size_t size) {
    (void)context, (void)into, (void)size;
    return -1;
}

static long long overlong_read(void* context, void* into, size_t size) {
    (void)context, (void)into;
    return (long long)size + 1;
}

static const char* permission_denied(void* context) {
    (void)context;
    return "Permission denied";
}

static void expect_source_failure(long long (*read)(void*, void*, size_t), const char* expected) {
    ddm2it_source source;
    int status = 0;
    char* message = NULL;
    memset(&source, 0, sizeof source);
    source.read = read;
    source.error = permission_denied;
    source.size = -1;
    check(ddm2it_song_read_source(&source, "x.mus", &status, &message) == NULL && status == DDM2IT_SONG_FAILED &&
              message != NULL && strcmp(message, expected) == 0,
          expected);
    ddm2it_free_message(message);
    check(ddm2it_waveset_read_source(&source, "x.mus", &status, &message) == NULL &&
              status == DDM2IT_WAVESET_FAILED && message != NULL && strcmp(message, expected) == 0,
          "a waveset's source fails as a song's does");
    ddm2it_free_message(message);
}

static void expect_refusal(ddm2it_output* output, const char* message, const char* what) {
    check(output != NULL && ddm2it_output_status(output) == DDM2IT_INVALID_ARGUMENT, what);
    check(output != NULL && strcmp(ddm2it_output_message(output), message) == 0, message);
    check(ddm2it_output_file_count(output) == 0, "a refusal makes no file");
    ddm2it_output_free(output);
}

/* The figures of a converted module against its own header and its summary
 * line: the header's counts and initial speed, the summary's channels, and
 * the length the summary gives for the rows played at that speed. */
static void check_figures(const ddm2it_output* output) {
    size_t size = 0;
    const unsigned char* module = ddm2it_output_file_data(output, 0, &size);
    int patterns = -1, channels = -1, samples = -1, instruments = -1, minutes = -1, seconds = -1;
    long ticks;
    if (module == NULL || size < 0x40) {
        check(0, "a module with a header");
        return;
    }
    check(sscanf(ddm2it_output_summary(output), "%d patterns, %d channels, %d samples, %d instruments, %d:%d",
                 &patterns, &channels, &samples, &instruments, &minutes, &seconds) == 6,
          "the summary's figures");
    check(ddm2it_output_figure(output, DDM2IT_FIGURE_PATTERNS) == (module[0x26] | module[0x27] << 8) &&
              ddm2it_output_figure(output, DDM2IT_FIGURE_PATTERNS) == patterns,
          "the patterns figure");
    check(ddm2it_output_figure(output, DDM2IT_FIGURE_SAMPLES) == (module[0x24] | module[0x25] << 8) &&
              ddm2it_output_figure(output, DDM2IT_FIGURE_SAMPLES) == samples,
          "the samples figure");
    check(ddm2it_output_figure(output, DDM2IT_FIGURE_INSTRUMENTS) == (module[0x22] | module[0x23] << 8) &&
              ddm2it_output_figure(output, DDM2IT_FIGURE_INSTRUMENTS) == instruments,
          "the instruments figure");
    check(ddm2it_output_figure(output, DDM2IT_FIGURE_CHANNELS) == channels, "the channels figure");
    check(ddm2it_output_figure(output, DDM2IT_FIGURE_SPEED) == module[0x32], "the speed figure");
    ticks = (long)ddm2it_output_figure(output, DDM2IT_FIGURE_ROWS_PLAYED) *
            ddm2it_output_figure(output, DDM2IT_FIGURE_SPEED);
    check(ticks > 0 && (ticks + 32) / 64 == minutes * 60L + seconds, "the rows played last the summary's time");
}

static int run_contract(char** argv) {
    ddm2it_waveset* waveset;
    ddm2it_song* song;
    ddm2it_output* output;
    int status = 0;
    char* message = NULL;
    size_t size = 1;
    if (read_both(argv[0], argv[1], &waveset, &song) != 0) return 100;

    check(strcmp(ddm2it_version_string(), "1.0.0") == 0, "the version is 1.0.0");
    expect_refusal(ddm2it_convert(song, waveset, 201), "Error: invalid rows per pattern: 201", "rows 201");
    expect_refusal(ddm2it_convert(song, waveset, -1), "Error: invalid rows per pattern: -1", "rows -1");
    expect_refusal(ddm2it_convert(NULL, waveset, 0), "Error: invalid argument: song is NULL", "no song");
    expect_refusal(ddm2it_convert(song, NULL, 0), "Error: invalid argument: waveset is NULL", "no waveset");
    expect_refusal(ddm2it_list(NULL), "Error: invalid argument: song is NULL", "no song to list");
    expect_refusal(ddm2it_midi(song, NULL), "Error: invalid argument: waveset is NULL",
                   "no waveset for MIDI");
    expect_refusal(ddm2it_export_waves(NULL), "Error: invalid argument: waveset is NULL",
                   "no waveset to export");
    output = ddm2it_convert_lines(song, waveset, 201, DDM2IT_WHOLE_FILE, NULL, NULL);
    check(strcmp(ddm2it_output_reason(output), "invalid rows per pattern: 201") == 0, "the reason alone");
    expect_refusal(output, "Error: invalid rows per pattern: 201", "rows 201 with lines");
    expect_refusal(ddm2it_convert_lines(song, waveset, 0, 2, NULL, NULL),
                   "Error: invalid argument: file_form is neither DDM2IT_WHOLE_FILE nor DDM2IT_FILE_IN_PIECES",
                   "no such file form");
    expect_refusal(ddm2it_list_lines(song, NULL, NULL), "Error: invalid argument: text is NULL",
                   "no callback for the listing");
    expect_refusal(ddm2it_export_waves_each(waveset, NULL, NULL), "Error: invalid argument: file is NULL",
                   "no callback for the waves");
    {
        /* An export its caller stops names the file it stopped at. */
        struct stopper stopper;
        char expected[512];
        stopper.files = 0;
        output = ddm2it_export_waves_each(waveset, stop_at_second, &stopper);
        snprintf(expected, sizeof expected, "Could not open %s: the export was stopped", stopper.name);
        check(stopper.files == 2 && ddm2it_output_status(output) == DDM2IT_OUTPUT_FAILED &&
                  strcmp(ddm2it_output_message(output), expected) == 0 &&
                  strcmp(ddm2it_output_reason(output), "the export was stopped") == 0,
              "a stopped export");
        ddm2it_output_free(output);
    }

    /* Sources: none, one that fails with its reason, one that goes wrong. */
    check(ddm2it_song_read_source(NULL, "x.mus", &status, &message) == NULL &&
              status == DDM2IT_INVALID_ARGUMENT && strcmp(message, "Error: invalid argument: source is NULL") == 0,
          "no source is refused");
    ddm2it_free_message(message);
    check(ddm2it_waveset_read_source(NULL, "w.wst", &status, NULL) == NULL && status == DDM2IT_INVALID_ARGUMENT,
          "no source for a waveset is refused");
    expect_source_failure(failing_read, "Could not open x.mus: Permission denied");
    expect_source_failure(overlong_read, "Could not open x.mus: Input/output error");

    /* Reads: data NULL with bytes to read is refused; NULL with none is an
     * empty file; the status and message pointers may be NULL. */
    check(ddm2it_song_read(NULL, 4, "x.mus", &status, &message) == NULL && status == DDM2IT_INVALID_ARGUMENT,
          "NULL data with a size is refused");
    ddm2it_free_message(message);
    check(ddm2it_song_read(NULL, 0, "x.mus", &status, &message) == NULL && status == DDM2IT_SONG_FAILED &&
              strcmp(message, "Could not open x.mus: file is truncated") == 0,
          "no bytes are a truncated song");
    ddm2it_free_message(message);
    check(ddm2it_waveset_read("", 0, NULL, &status, NULL) == NULL && status == DDM2IT_INVALID_ARGUMENT,
          "a NULL path is refused");
    check(ddm2it_waveset_read("ab", 2, "w.wst", NULL, NULL) == NULL,
          "a failed read without status or message");

    /* The accessors on a NULL output and on files it does not have. */
    check(ddm2it_output_status(NULL) == DDM2IT_INVALID_ARGUMENT, "NULL output's status");
    check(strcmp(ddm2it_output_message(NULL), "") == 0 && ddm2it_output_file_count(NULL) == 0, "NULL output");
    output = ddm2it_convert(song, waveset, 0);
    check(ddm2it_output_status(output) == DDM2IT_OK, "the song converts");
    check(ddm2it_output_file_name(output, 1) == NULL, "no second file's name");
    check(ddm2it_output_file_data(output, 1, &size) == NULL && size == 0, "no second file's bytes");
    check(strstr(ddm2it_output_summary(output), " patterns, ") != NULL, "a module's summary");
    check_figures(output);
    check(ddm2it_output_figure(output, 6) == 0 && ddm2it_output_figure(output, -1) == 0, "no such figure");
    check(strcmp(ddm2it_output_reason(output), "") == 0, "no reason on success");
    {
        /* A whole file read a piece at a time, from inside it and past its end. */
        const unsigned char* data = ddm2it_output_file_data(output, 0, &size);
        unsigned char piece[64];
        check(ddm2it_output_file_size(output, 0) == size && ddm2it_output_file_size(output, 1) == 0,
              "the file's size");
        check(size > 100 && ddm2it_output_file_read(output, 0, 10, piece, sizeof piece) == sizeof piece &&
                  memcmp(piece, data + 10, sizeof piece) == 0,
              "a piece of a whole file");
        check(ddm2it_output_file_read(output, 0, size - 3, piece, sizeof piece) == 3 &&
                  memcmp(piece, data + size - 3, 3) == 0,
              "the last piece is cut short");
        check(ddm2it_output_file_read(output, 1, 0, piece, sizeof piece) == 0 &&
                  ddm2it_output_file_read(NULL, 0, 0, piece, sizeof piece) == 0,
              "no piece of a file that is not there");
        check(ddm2it_output_make_whole(output) == DDM2IT_OK && ddm2it_output_file_data(output, 0, NULL) == data,
              "a whole file stays as it is");
        check(ddm2it_output_make_whole(NULL) == DDM2IT_INVALID_ARGUMENT, "NULL output made whole");
    }
    ddm2it_output_free(output);
    output = ddm2it_list(song);
    check(ddm2it_output_figure(output, DDM2IT_FIGURE_PATTERNS) == 0, "a listing has no figures");
    ddm2it_output_free(output);
    check(ddm2it_output_figure(NULL, DDM2IT_FIGURE_SPEED) == 0, "NULL output's figures");
    ddm2it_output_free(NULL);
    ddm2it_song_free(NULL);
    ddm2it_waveset_free(NULL);
    ddm2it_free_message(NULL);

    ddm2it_song_free(song);
    ddm2it_waveset_free(waveset);
    return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    int status;
    if (argc >= 6 && strcmp(argv[1], "convert") == 0) {
        status = run_convert(argv + 2);
    } else if (argc >= 6 && (strcmp(argv[1], "lines") == 0 || strcmp(argv[1], "pieces") == 0)) {
        status = run_convert_lines(argv + 2, strcmp(argv[1], "pieces") == 0);
    } else if (argc >= 4 && (strcmp(argv[1], "list") == 0 || strcmp(argv[1], "list_lines") == 0)) {
        status = run_list(argv + 2, strcmp(argv[1], "list_lines") == 0);
    } else if (argc >= 5 && strcmp(argv[1], "midi") == 0) {
        status = run_midi(argv + 2);
    } else if (argc >= 4 && (strcmp(argv[1], "waves") == 0 || strcmp(argv[1], "waves_each") == 0)) {
        status = run_waves(argv + 2, strcmp(argv[1], "waves_each") == 0);
    } else if (argc >= 5 && strcmp(argv[1], "threads") == 0) {
        status = run_threads(argc - 2, argv + 2);
    } else if (argc >= 4 && strcmp(argv[1], "contract") == 0) {
        status = run_contract(argv + 2);
    } else {
        fprintf(stderr, "usage: library_test convert|lines|pieces|list|list_lines|midi|waves|waves_each|threads|contract ...\n");
        return 100;
    }
    if (failures != 0) return 101;
    return status & 0xFF;
}
