/* libddm2it: Dorvel's Digital Music songs and their wavesets into Impulse
 * Tracker modules, MIDI files, WAV files and SoundFont banks, in memory.
 *
 * Bytes in, bytes out: the library opens no file, prints nothing and never
 * ends the process. A song or waveset is read once from the caller's bytes
 * (which the caller may free right after) into an object that never changes
 * and may be used by any number of threads at once. Every call that makes
 * something gives a ddm2it_output, which holds the status, the message, the
 * text and the files that the command line `ddm2it` would give for the same
 * bytes and paths; it belongs to the caller, who frees it. Running out of
 * memory is a status and a message like any other failure.
 *
 * Link with `pkg-config --cflags --libs ddm2it` (`--static` for libddm2it.a)
 * or, in CMake, find_package(ddm2it) and the target ddm2it::ddm2it. */
#ifndef DDM2IT_DDM2IT_H
#define DDM2IT_DDM2IT_H

#include <stddef.h>

/* DDM2IT_API marks the library's functions: exported from the shared
 * library, imported by its users. Define DDM2IT_STATIC before including this
 * header to link libddm2it statically on Windows. */
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(DDM2IT_BUILDING_LIBRARY)
#define DDM2IT_API __declspec(dllexport)
#elif defined(DDM2IT_STATIC)
#define DDM2IT_API
#else
#define DDM2IT_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && __GNUC__ >= 4
#define DDM2IT_API __attribute__((visibility("default")))
#else
#define DDM2IT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of the library's interface: a program built with this header
 * runs with every libddm2it of the same major version. */
#define DDM2IT_VERSION_MAJOR 1
#define DDM2IT_VERSION_MINOR 0
#define DDM2IT_VERSION_PATCH 0

/* The statuses, the exit statuses of the command line. */
enum {
    DDM2IT_OK = 0,
    DDM2IT_SONG_FAILED = 1,      /* the song is damaged, or memory ran out while it was read */
    DDM2IT_NOT_CONVERTED = 2,    /* the song does not fit a module, or memory ran out converting it */
    DDM2IT_OUTPUT_FAILED = 3,    /* a file could not be made (a pattern too large, no memory) */
    DDM2IT_WAVESET_FAILED = 11,  /* the waveset is damaged, or memory ran out while it was read */
    DDM2IT_INVALID_ARGUMENT = -1 /* a call was given what it cannot take (rows out of range, NULL) */
};

typedef struct ddm2it_waveset ddm2it_waveset; /* read: immutable, shareable between threads */
typedef struct ddm2it_song ddm2it_song;       /* read: immutable, shareable between threads */
typedef struct ddm2it_output ddm2it_output;   /* what one call made */

/* "1.0.0": the library's version. */
DDM2IT_API const char *ddm2it_version_string(void);

/* Reads a waveset or a song file held in `size` bytes at `data` (NULL when
 * `size` is 0). `path` is the file's name as the user knows it: messages name
 * it, a module is titled with its last component, and the outputs' names come
 * from it. Gives the object, or NULL on failure; then `*status` is set to
 * DDM2IT_WAVESET_FAILED or DDM2IT_SONG_FAILED (DDM2IT_INVALID_ARGUMENT for
 * NULL `data` or `path`) and `*message` to "Could not open PATH: reason", to
 * free with ddm2it_free_message (NULL if no memory was left for it). On success
 * `*status` is DDM2IT_OK and `*message` NULL. Either pointer may be NULL. */
DDM2IT_API ddm2it_waveset *ddm2it_waveset_read(const void *data, size_t size, const char *path, int *status,
                                               char **message);
DDM2IT_API ddm2it_song *ddm2it_song_read(const void *data, size_t size, const char *path, int *status,
                                         char **message);

/* The same of a waveset held in `size` writable bytes at `data` that the
 * caller keeps, unchanged, for as long as the waveset lives (a file mapped
 * privately into memory): its waves refer into these bytes rather than a copy
 * of them, and the read writes there, copying each loop's first bytes past
 * the loop's end. Reads, checks and fails as ddm2it_waveset_read does. */
DDM2IT_API ddm2it_waveset *ddm2it_waveset_read_in_place(void *data, size_t size, const char *path,
                                                        int *status, char **message);

/* Where the bytes of a song come from when they are not all in memory: a
 * file read in order, as far as its counts reach and no further. */
typedef struct ddm2it_source {
    void *context; /* handed to every callback */
    /* Reads at most `size` bytes into `into` and gives how many it read, 0 at
     * the end, or -1 when it fails; then `error` gives the reason. */
    long long (*read)(void *context, void *into, size_t size);
    /* Where the bytes can be read at an offset (a regular file), else NULL:
     * reads at most `size` of the bytes that start `ahead` bytes past the
     * next one `read` gives, as `read` does, and leaves where `read` goes on
     * from alone. */
    long long (*read_ahead)(void *context, void *into, size_t size, unsigned long long ahead);
    /* With `read_ahead` (else NULL): moves `read` on past the next `count`
     * bytes, as reading them would. */
    void (*skip)(void *context, unsigned long long count);
    /* After a read gave -1: why, as the system says it ("Permission denied"). */
    const char *(*error)(void *context);
    /* How many bytes the file holds, when known beforehand, else -1: only a
     * guide for making room; the file may still end sooner or go on longer. */
    long long size;
} ddm2it_source;

/* A waveset or a song read from `source`, which they call only until they
 * return; otherwise as ddm2it_waveset_read and ddm2it_song_read (a failed
 * read of the source is "Could not open PATH: " and the source's reason). A
 * waveset's waves are copied from the source as they are read. */
DDM2IT_API ddm2it_waveset *ddm2it_waveset_read_source(const ddm2it_source *source, const char *path,
                                                      int *status, char **message);
DDM2IT_API ddm2it_song *ddm2it_song_read_source(const ddm2it_source *source, const char *path, int *status,
                                                char **message);

/* Each frees what it is given; NULL is allowed. No output made from a song
 * or a waveset needs it any more, but a module made in pieces needs its
 * waveset (DDM2IT_FILE_IN_PIECES): else they may be freed in any order. */
DDM2IT_API void ddm2it_waveset_free(ddm2it_waveset *waveset);
DDM2IT_API void ddm2it_song_free(ddm2it_song *song);
DDM2IT_API void ddm2it_free_message(char *message);

/* The song as a module, as `ddm2it -w WAVESET -r ROWS SONG` makes it:
 * `rows` 0 chooses the rows of a pattern from the song's length, 1 to 200
 * gives every pattern that many. The output's text holds the per-track lines,
 * its one file is the module, named after the song ("tune.it" for
 * "games/tune.mus"). NULL only when no memory is left for the output itself. */
DDM2IT_API ddm2it_output *ddm2it_convert(const ddm2it_song *song, const ddm2it_waveset *waveset, int rows);

/* The song's events as `ddm2it -s SONG` lists them, in the output's text;
 * no file. NULL only when no memory is left. */
DDM2IT_API ddm2it_output *ddm2it_list(const ddm2it_song *song);

/* The song as a Standard MIDI File, as `-m` writes it: one file, "tune.mid".
 * NULL only when no memory is left. */
DDM2IT_API ddm2it_output *ddm2it_midi(const ddm2it_song *song, const ddm2it_waveset *waveset);

/* The waves as `-e` exports them: a WAV file for each wave ("00-sine.wav"),
 * then the SoundFont bank "waves.sf2". NULL only when no memory is left. */
DDM2IT_API ddm2it_output *ddm2it_export_waves(const ddm2it_waveset *waveset);

/* Takes a file as it is made: its name and its `size` bytes at `data`, valid
 * only during the call. Gives 0 to go on, any other value to stop. */
typedef int (*ddm2it_file_callback)(void *context, const char *name, const unsigned char *data, size_t size);

/* ddm2it_export_waves, handing each file to `file` as it is made rather than
 * keeping it in the output, which holds none: only one file is in memory at a
 * time. When `file` stops the export the status is DDM2IT_OUTPUT_FAILED and
 * the message "Could not open NAME: the export was stopped" names the file. */
DDM2IT_API ddm2it_output *ddm2it_export_waves_each(const ddm2it_waveset *waveset, ddm2it_file_callback file,
                                                   void *context);

/* Takes text as it is made: `length` bytes at `text`, which ends in a newline
 * and is valid only during the call. */
typedef void (*ddm2it_text_callback)(void *context, const char *text, size_t length);

/* How the module's file of ddm2it_convert_lines is held. */
enum {
    DDM2IT_WHOLE_FILE = 0,    /* its bytes in the output, as ddm2it_convert gives them */
    DDM2IT_FILE_IN_PIECES = 1 /* made as it is read (ddm2it_output_file_read): the samples' points,
                                 most of a large module, are never copied into memory of their own;
                                 the waveset must then outlive the output */
};

/* ddm2it_convert, handing each per-track line (with its newline) to `lines`
 * as it is made rather than to the output's text, which stays "". `lines`
 * NULL drops them. `file_form` is DDM2IT_WHOLE_FILE or DDM2IT_FILE_IN_PIECES. */
DDM2IT_API ddm2it_output *ddm2it_convert_lines(const ddm2it_song *song, const ddm2it_waveset *waveset, int rows,
                                               int file_form, ddm2it_text_callback lines, void *context);

/* ddm2it_list, handing the listing to `text` a large block of whole lines at
 * a time rather than to the output's text, which stays "". */
DDM2IT_API ddm2it_output *ddm2it_list_lines(const ddm2it_song *song, ddm2it_text_callback text, void *context);

/* What an output holds. Its strings and bytes live as long as the output. */
DDM2IT_API int ddm2it_output_status(const ddm2it_output *output);
/* The failure's message, as the command line prints it; "" on success. */
DDM2IT_API const char *ddm2it_output_message(const ddm2it_output *output);
/* The per-track lines (or the listing), each ended by a newline. */
DDM2IT_API const char *ddm2it_output_text(const ddm2it_output *output);
/* A converted module's summary, as a batch run prints it: "3 patterns,
 * 8 channels, 6 samples, 10 instruments, 0:24"; "" otherwise. */
DDM2IT_API const char *ddm2it_output_summary(const ddm2it_output *output);
/* A converted module's figures, `which` one of the following: those its
 * summary counts, the rows it plays (every row of each pattern in its order
 * list, up to and including a row that breaks the pattern) and its ticks per
 * row at the start, ticks of 1/64 s (so rows x speed / 64 is its length in
 * seconds). 0 for an output without a module, or a `which` not listed. */
enum {
    DDM2IT_FIGURE_PATTERNS = 0,
    DDM2IT_FIGURE_CHANNELS = 1,
    DDM2IT_FIGURE_SAMPLES = 2,
    DDM2IT_FIGURE_INSTRUMENTS = 3,
    DDM2IT_FIGURE_ROWS_PLAYED = 4,
    DDM2IT_FIGURE_SPEED = 5
};
DDM2IT_API int ddm2it_output_figure(const ddm2it_output *output, int which);
/* The files made: 1 for a module or a MIDI file, 0 after a failure. */
DDM2IT_API size_t ddm2it_output_file_count(const ddm2it_output *output);
/* The name of file `index`, or NULL when there is no such file. */
DDM2IT_API const char *ddm2it_output_file_name(const ddm2it_output *output, size_t index);
/* The bytes of file `index` and their number in `*size` (which may be NULL);
 * NULL and 0 when there is no such file, or while it is held in pieces
 * (ddm2it_output_make_whole). */
DDM2IT_API const unsigned char *ddm2it_output_file_data(const ddm2it_output *output, size_t index,
                                                        size_t *size);
/* The reason alone of the failure, for a message that names a path of the
 * caller's own: "file is truncated" where the message is "Could not open
 * tune.mus: file is truncated"; "" on success. */
DDM2IT_API const char *ddm2it_output_reason(const ddm2it_output *output);
/* The size of file `index` in bytes, 0 when there is no such file. */
DDM2IT_API size_t ddm2it_output_file_size(const ddm2it_output *output, size_t index);
/* Copies at most `size` bytes of file `index`, from `offset` on, to `into`;
 * gives how many it copied (0 past the end or when there is no such file).
 * Works on both forms of a file; any number of threads may read at once. */
DDM2IT_API size_t ddm2it_output_file_read(const ddm2it_output *output, size_t index, size_t offset, void *into,
                                          size_t size);
/* Makes every file that is held in pieces whole in the output, after which
 * ddm2it_output_file_data gives its bytes (it gives NULL before); the bytes
 * are the same. Not while another thread uses the output. Gives DDM2IT_OK. */
DDM2IT_API int ddm2it_output_make_whole(ddm2it_output *output);
DDM2IT_API void ddm2it_output_free(ddm2it_output *output);

#ifdef __cplusplus
}
#endif

#endif /* DDM2IT_DDM2IT_H */
