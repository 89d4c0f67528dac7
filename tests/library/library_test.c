/* A C program on libddm2it, built against the installed library (shared and
 * static) by library_test.sh, which compares what it does with what the
 * command line does for the same files:
 *
 *   library_test convert WAVESET SONG ROWS MODULE   as ddm2it -w WAVESET [-r ROWS] SONG
 *   library_test list WAVESET SONG                  as ddm2it -s -w WAVESET SONG
 *   library_test midi WAVESET SONG FILE             the MIDI file of -m FILE
 *   library_test waves WAVESET DIR                  the files of -e DIR
 *   library_test threads WAVESET DIR SONG...        every song at once, one thread each,
 *                                                   the waveset shared; modules into DIR
 *   library_test contract WAVESET SONG              the interface's promises on odd calls
 *
 * The first four print what the command line prints on standard output and
 * exit with its status. The caller's bytes are freed right after each read. */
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
        check(ddm2it_output_file_count(output) == 0, "a failure makes no file");
    }
    ddm2it_output_free(output);
    return status;
}

static int run_list(char** argv) {
    ddm2it_waveset* waveset;
    ddm2it_song* song;
    ddm2it_output* output;
    int status = read_both(argv[0], argv[1], &waveset, &song);
    if (status != 0) return status;
    output = ddm2it_list(song);
    status = finish(output);
    check(ddm2it_output_file_count(output) == 0, "a listing makes no file");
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

static int run_waves(char** argv) {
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
    output = ddm2it_export_waves(waveset);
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
    } else if (argc >= 4 && strcmp(argv[1], "list") == 0) {
        status = run_list(argv + 2);
    } else if (argc >= 5 && strcmp(argv[1], "midi") == 0) {
        status = run_midi(argv + 2);
    } else if (argc >= 4 && strcmp(argv[1], "waves") == 0) {
        status = run_waves(argv + 2);
    } else if (argc >= 5 && strcmp(argv[1], "threads") == 0) {
        status = run_threads(argc - 2, argv + 2);
    } else if (argc >= 4 && strcmp(argv[1], "contract") == 0) {
        status = run_contract(argv + 2);
    } else {
        fprintf(stderr, "usage: library_test convert|list|midi|waves|threads|contract ...\n");
        return 100;
    }
    if (failures != 0) return 101;
    return status & 0xFF;
}
