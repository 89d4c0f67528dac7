// The benchmark: runs the program on generated songs of several shapes and
// sizes, compares the whole run with the floor (read the waveset, read the
// song file and sort its events with std::sort) and checks peak memory.
//
//   ddm2it_bench [--shapes song,presorted,...] [--sizes 1e4,1e5,1e6,1e7]
//                [--seconds S] [--min-runs N] [--stages] [--dir DIR]
//                [--baseline OTHER_DDM2IT] [--replace] [--no-warm] [--checksums] [--verify FILE]
//
// The shapes are those of shapes.h, all of them unless --shapes names some.
// --stages also times every stage of the reader, the conversion and the
// writer in this process, and the listing mode as a process.
//
// --baseline times another build of the program in turn with this one and
// the floor, for a comparison under the same load.
//
// Each timed run writes a new module: the one the run before wrote is
// removed first, untimed (the file system may free a large file's blocks
// slowly, and that is the run before's file, not this run's work).
// --replace keeps it, so that each run replaces it as a conversion over an
// existing module does.
//
// Before each timed process run a child of the launcher touches a quarter
// more fresh memory than the largest peak of the programs compared, untimed,
// so that every run's fresh memory is memory the machine has just given
// back (ddm2it_bench_launch's --warm). --no-warm leaves that out.
//
// --checksums prints a hash of every output (module file, per-track lines,
// listing) per shape and size instead of timing; --verify compares them with
// a file written by --checksums, so an optimised build can be held against an
// earlier one byte for byte.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "cli/input_file.h"
#include "cli/output_file.h"
#include "convert/convert.h"
#include "floor.h"
#include "input/song.h"
#include "input/waveset.h"
#include "shapes.h"
#include "song_generator.h"
#include "stage_access.h"
#include "writer/module_writer.h"

namespace ddm2it::bench {

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

struct options {
    std::vector<const shape_generator*> shapes;
    std::vector<std::int64_t> sizes{10'000, 100'000, 1'000'000, 10'000'000};
    double seconds = 1.0;  // time budget of one stage at one size
    int min_runs = 5;
    int max_runs = 201;
    bool warm = true;  // touch fresh memory before each timed process run
    fs::path dir = DDM2IT_BENCH_DATA_DIR;
    bool checksums = false;
    bool stages = false;
    bool replace = false;  // each run replaces the module of the run before, instead of writing a new one
    std::optional<fs::path> verify;
    std::optional<std::string> baseline;  // another build of ddm2it, timed in turn with this one
};

[[noreturn]] void usage() {
    std::cerr
        << "usage: ddm2it_bench [--shapes NAME,...] [--sizes 1e4,1e5,...] [--seconds S] [--min-runs N]\n"
           "                    [--stages] [--dir DIR] [--baseline OTHER_DDM2IT] [--replace] [--no-warm]\n"
           "                    [--checksums] [--verify FILE]\nshapes:";
    for (const shape_generator& shape : all_shapes()) std::cerr << ' ' << shape.name;
    std::cerr << '\n';
    std::exit(2);
}

options parse_options(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (arg == "--shapes") {
            std::stringstream list(value());
            for (std::string item; std::getline(list, item, ',');) {
                const shape_generator* shape = find_shape(item);
                if (shape == nullptr) {
                    std::cerr << "ddm2it_bench: no shape " << item << '\n';
                    usage();
                }
                o.shapes.push_back(shape);
            }
        } else if (arg == "--sizes") {
            o.sizes.clear();
            std::stringstream list(value());
            for (std::string item; std::getline(list, item, ',');) {
                o.sizes.push_back(static_cast<std::int64_t>(std::stod(item)));
            }
        } else if (arg == "--seconds") {
            o.seconds = std::stod(value());
        } else if (arg == "--min-runs") {
            o.min_runs = std::max(1, std::stoi(value()));
        } else if (arg == "--dir") {
            o.dir = value();
        } else if (arg == "--checksums") {
            o.checksums = true;
        } else if (arg == "--stages") {
            o.stages = true;
        } else if (arg == "--verify") {
            o.verify = value();
        } else if (arg == "--replace") {
            o.replace = true;
        } else if (arg == "--no-warm") {
            o.warm = false;
        } else if (arg == "--baseline") {
            o.baseline = value();
        } else {
            usage();
        }
    }
    if (o.shapes.empty()) {
        for (const shape_generator& shape : all_shapes()) o.shapes.push_back(&shape);
    }
    return o;
}

std::string size_label(std::int64_t n) {
    const double e = std::log10(static_cast<double>(n));
    if (std::abs(e - std::round(e)) < 1e-9) return "1e" + std::to_string(static_cast<int>(std::round(e)));
    return std::to_string(n);
}

// FNV-1a, enough to tell outputs apart.
std::uint64_t hash_bytes(std::span<const std::uint8_t> bytes, std::uint64_t h = 0xcbf29ce484222325ULL) {
    for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ULL;
    return h;
}

std::uint64_t hash_file(const fs::path& path, std::uint64_t& length) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint64_t h = 0xcbf29ce484222325ULL;
    length = 0;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        h = hash_bytes({reinterpret_cast<const std::uint8_t*>(block.data()), got}, h);
        length += got;
    }
    return h;
}

void write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Keeps a computed value alive so the work that made it is not optimised away.
template <typename T>
void keep(const T& value) {
    asm volatile("" : : "g"(&value) : "memory");
}

// Collects the timed part of each run of a stage.
class stopwatch {
  public:
    void start() { begin_ = clock_type::now(); }
    void stop() {
        samples_.push_back(std::chrono::duration<double, std::nano>(clock_type::now() - begin_).count());
    }
    std::vector<double>& samples() { return samples_; }

  private:
    clock_type::time_point begin_;
    std::vector<double> samples_;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

struct stage_result {
    std::string name;
    double median_ns = 0;
    int runs = 0;
    long peak_kib = 0;  // process stages only
    double cpu_ns = 0;  // process stages only: median user and system time
};

// Runs `body` once untimed, then until the budget is spent (at least
// min_runs, an odd number of times). `body` starts and stops the stopwatch
// around the work to time, so it can prepare its input untimed.
stage_result measure(const options& o, const std::string& name, const std::function<void(stopwatch&)>& body) {
    stopwatch warm_up;
    body(warm_up);
    stopwatch watch;
    const auto deadline = clock_type::now() + std::chrono::duration<double>(o.seconds);
    int runs = 0;
    while (runs < o.max_runs && (runs < o.min_runs || clock_type::now() < deadline || runs % 2 == 0)) {
        body(watch);
        ++runs;
    }
    return {name, median(watch.samples()), runs, 0, 0};
}

struct launch_sample {
    std::size_t program;
    double wall_ns;
    double cpu_ns;  // user and system time
    long peak_kib;
    int status;
};

// Runs the commands `runs` times, in turn, through the launcher.
// Every file of `removed` is removed before each run, untimed.
// With `warm_mib` above 0 that much memory is touched before each run,
// untimed (the launcher's --warm).
std::vector<launch_sample> launch(int runs, const std::vector<std::vector<std::string>>& commands,
                                  const std::string& stdout_path = "/dev/null",
                                  const std::vector<std::string>& removed = {}, long warm_mib = 0) {
    std::string line = std::string(DDM2IT_LAUNCH_PATH) + " --stdout '" + stdout_path + "'";
    if (warm_mib > 0) line += " --warm " + std::to_string(warm_mib);
    for (const std::string& file : removed) {
        line += " --remove '";
        line += file;
        line += '\'';
    }
    line += ' ';
    line += std::to_string(runs);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (i > 0) line += " ---";
        for (const std::string& arg : commands[i]) line += " '" + arg + "'";
    }
    std::FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + line);
    std::vector<launch_sample> samples;
    std::size_t program = 0;
    long long wall = 0;
    long long user = 0;
    long long system = 0;
    long peak = 0;
    int status = 0;
    while (std::fscanf(pipe, "%zu %lld %lld %lld %ld %d", &program, &wall, &user, &system, &peak, &status) ==
           6) {
        samples.push_back(
            {program, static_cast<double>(wall), static_cast<double>(user + system), peak, status});
    }
    if (pclose(pipe) != 0 || samples.size() != static_cast<std::size_t>(runs) * commands.size()) {
        throw std::runtime_error("launcher failed: " + line);
    }
    return samples;
}

// Times programs as processes, taken in turn so that they see the same load.
// The modules the commands write are removed before each run unless
// o.replace: then each run replaces the module of the run before.
std::vector<stage_result> measure_processes(const options& o, const std::vector<std::string>& names,
                                            const std::vector<std::vector<std::string>>& commands,
                                            const std::vector<std::string>& modules = {}) {
    const std::vector<std::string> removed = o.replace ? std::vector<std::string>{} : modules;
    double slowest = 1;
    long largest_peak_kib = 0;
    for (const launch_sample& s : launch(1, commands, "/dev/null", removed)) {
        if (s.status != 0) {
            throw std::runtime_error(names[s.program] + " exited with status " + std::to_string(s.status));
        }
        slowest = std::max(slowest, s.wall_ns);
        largest_peak_kib = std::max(largest_peak_kib, s.peak_kib);
    }
    // A quarter more than the largest program's peak, so that all of each
    // run's fresh memory is memory just given back.
    const long warm_mib = o.warm ? (largest_peak_kib + largest_peak_kib / 4) / 1024 + 1 : 0;
    const auto budget = o.seconds * 1e9 * static_cast<double>(commands.size());
    const int runs = std::clamp(static_cast<int>(budget / slowest / static_cast<double>(commands.size())),
                                o.min_runs, o.max_runs) |
                     1;
    std::vector<std::vector<double>> walls(commands.size());
    std::vector<std::vector<double>> cpus(commands.size());
    std::vector<stage_result> results;
    for (std::size_t i = 0; i < commands.size(); ++i) results.push_back({names[i], 0, runs, 0, 0});
    for (const launch_sample& s : launch(runs, commands, "/dev/null", removed, warm_mib)) {
        walls[s.program].push_back(s.wall_ns);
        cpus[s.program].push_back(s.cpu_ns);
        results[s.program].peak_kib = std::max(results[s.program].peak_kib, s.peak_kib);
    }
    for (std::size_t i = 0; i < commands.size(); ++i) {
        results[i].median_ns = median(walls[i]);
        results[i].cpu_ns = median(cpus[i]);
    }
    return results;
}

// Standard output sent to /dev/null while the driver runs in this process.
class quiet_stdout {
  public:
    quiet_stdout() {
        std::fflush(stdout);
        std::cout.flush();
        saved_ = dup(1);
        std::FILE* null = std::fopen("/dev/null", "w");
        dup2(fileno(null), 1);
        std::fclose(null);
    }
    ~quiet_stdout() {
        std::fflush(stdout);
        std::cout.flush();
        dup2(saved_, 1);
        close(saved_);
    }
    quiet_stdout(const quiet_stdout&) = delete;
    quiet_stdout& operator=(const quiet_stdout&) = delete;

  private:
    int saved_ = -1;
};

int run_driver_with(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"ddm2it"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return run_driver(static_cast<int>(argv.size() - 1), argv.data());
}

struct size_files {
    fs::path song;
    fs::path waveset;
    fs::path module;
    std::vector<std::uint8_t> song_bytes;
    const std::vector<std::uint8_t>* waveset_bytes = nullptr;
};

// The generated files of a run; each waveset is made and written once.
class workspace {
  public:
    explicit workspace(const options& o) : o_(o) { fs::create_directories(o.dir); }

    size_files prepare(const shape_generator& shape, std::int64_t n, bool duplicates = false) {
        size_files f;
        const std::string stem = shape.name + "_" + size_label(n) + (duplicates ? "_dup" : "");
        f.song = o_.dir / (stem + ".ddm");
        f.module = o_.dir / (stem + ".it");
        f.waveset = o_.dir / waveset_file_name(shape.waves);
        f.song_bytes = duplicates ? generate_song(n, default_seed, true) : shape.generate(n, default_seed);
        write_bytes(f.song, f.song_bytes);
        auto found = wavesets_.find(shape.waves);
        if (found == wavesets_.end()) {
            found = wavesets_.emplace(shape.waves, generate_waveset_of(shape.waves, default_seed)).first;
            write_bytes(f.waveset, found->second);
        }
        f.waveset_bytes = &found->second;
        // The files just written go to the disk now, so that no timed run
        // waits behind the disk writing them (the program's fsync would).
        ::sync();
        return f;
    }

  private:
    const options& o_;
    std::map<waveset_kind, std::vector<std::uint8_t>> wavesets_;
};

std::vector<std::string> convert_command(const size_files& f) {
    return {DDM2IT_PROGRAM_PATH, "-w", f.waveset.string(), f.song.string(), f.module.string()};
}

std::vector<std::string> listing_command(const size_files& f) {
    return {DDM2IT_PROGRAM_PATH, "-w", f.waveset.string(), "-s", f.song.string()};
}

// The label of a shape and size in a checksum file: today's song keeps the
// labels it had before there were other shapes.
std::string checksum_label(const shape_generator& shape, std::int64_t n, bool duplicates) {
    const std::string size = size_label(n) + (duplicates ? "+dup" : "");
    return shape.name == "song" ? size : shape.name + ":" + size;
}

// The checksum line of one song: every byte the program writes for it.
std::string checksum_line(const options& o, workspace& files, const shape_generator& shape, std::int64_t n,
                          bool duplicates) {
    const size_files f = files.prepare(shape, n, duplicates);
    const fs::path console = o.dir / "console.txt";
    std::ostringstream line;
    line << checksum_label(shape, n, duplicates);
    for (const bool listing : {false, true}) {
        const auto runs = launch(1, {listing ? listing_command(f) : convert_command(f)}, console.string());
        std::uint64_t length = 0;
        const std::uint64_t h = hash_file(console, length);
        line << (listing ? " listing " : " console ") << std::hex << h << std::dec << ' ' << length
             << " status " << runs.front().status;
        if (!listing) {
            const std::uint64_t mh = hash_file(f.module, length);
            line << " module " << std::hex << mh << std::dec << ' ' << length;
        }
    }
    fs::remove(console);
    fs::remove(f.song);
    fs::remove(f.module);
    return line.str();
}

int run_checksums(const options& o) {
    std::map<std::string, std::string> expected;
    if (o.verify) {
        std::ifstream in(*o.verify);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] != '#') expected[line.substr(0, line.find(' '))] = line;
        }
        if (expected.empty()) throw std::runtime_error("no checksums in " + o.verify->string());
    }
    workspace files(o);
    int mismatches = 0;
    for (const shape_generator* shape : o.shapes) {
        for (const std::int64_t n : o.sizes) {
            for (const bool duplicates : {false, true}) {
                if (duplicates && shape->name != "song") continue;
                const std::string line = checksum_line(o, files, *shape, n, duplicates);
                std::cout << line;
                if (o.verify) {
                    const auto found = expected.find(line.substr(0, line.find(' ')));
                    if (found == expected.end()) {
                        std::cout << "  (no reference)";
                    } else if (found->second != line) {
                        std::cout << "  MISMATCH, expected\n" << found->second;
                        ++mismatches;
                    } else {
                        std::cout << "  ok";
                    }
                }
                std::cout << '\n' << std::flush;
            }
        }
    }
    return mismatches == 0 ? 0 : 1;
}

struct size_report {
    std::string shape;
    std::int64_t events = 0;
    std::size_t file_bytes = 0;  // the song and the waveset
    double whole_process = 0;
    double floor_process = 0;
    double baseline_process = 0;  // with --baseline
    long baseline_peak_kib = 0;
    double whole_cpu = 0;  // user and system time of the processes
    double floor_cpu = 0;
    long peak_kib = 0;

    double ratio() const { return whole_process / floor_process; }
    double per_event() const { return whole_process / static_cast<double>(events); }
    double peak_mib() const { return static_cast<double>(peak_kib) / 1024; }
    // Peak memory allowed: 2.5 times the input files plus 32 MiB.
    double limit_mib() const { return 2.5 * static_cast<double>(file_bytes) / (1 << 20) + 32; }
    // The whole run allowed against the floor: 1.5x up to 1e5 events, 1.0x above.
    double allowed_ratio() const { return events <= 100'000 ? 1.5 : 1.0; }
};

void print_stage(const stage_result& r, std::int64_t events) {
    const double per_event = r.median_ns / static_cast<double>(events);
    std::printf("  %-40s %12.3f ms %9.2f ns/event %9.2f Mevents/s %5d runs", r.name.c_str(),
                r.median_ns / 1e6, per_event, 1e3 / per_event, r.runs);
    if (r.cpu_ns > 0) std::printf("  (cpu %.3f ms)", r.cpu_ns / 1e6);
    std::printf("\n");
    std::fflush(stdout);
}

// Every stage of the reader, the conversion and the writer, timed in this
// process, and the listing mode as a process.
void bench_stages(const options& o, const size_files& f, std::int64_t n) {
    const auto show = [&](const stage_result& r) {
        print_stage(r, n);
        return r;
    };
    const result<waveset> waves = read_waveset(*f.waveset_bytes);
    if (!waves) throw std::runtime_error("generated waveset refused: " + waves.reason());
    const result<song> loaded = read_song(f.song_bytes);
    if (!loaded) throw std::runtime_error("generated song refused: " + loaded.reason());
    std::string console;
    result<module> converted =
        convert_song(f.song.filename().string(), *loaded, *waves, {}, append_lines_to(console));
    if (!converted) throw std::runtime_error("generated song not converted: " + converted.reason());
    std::printf("  %d events after pruning, %d patterns, %d samples, %d instruments, %zu-byte module\n",
                loaded->event_count, converted->pattern_count, converted->sample_count,
                converted->instrument_count, write_module(*converted)->bytes().size());

    show(measure(o, "read file", [&](stopwatch& w) {
        w.start();
        const auto bytes = read_whole_file(f.song);
        w.stop();
        keep(bytes);
    }));
    show(measure(o, "read_song, file in memory (all steps)", [&](stopwatch& w) {
        w.start();
        const auto s = read_song(f.song_bytes);
        w.stop();
        keep(s);
    }));
    show(measure(o, "read file + read_song", [&](stopwatch& w) {
        w.start();
        const auto bytes = read_whole_file(f.song);
        const auto s = read_song(bytes);
        w.stop();
        keep(s);
    }));
    for (const stage_timer& stage : reader_stages()) {
        show(measure(o, stage.name, [&](stopwatch& w) {
            auto state = stage.prepare(f.song_bytes);
            w.start();
            stage.run(state);
            w.stop();
        }));
    }
    show(measure(o, "convert_song, all passes", [&](stopwatch& w) {
        std::string lines;
        w.start();
        const auto c = convert_song(f.song.filename().string(), *loaded, *waves, {}, append_lines_to(lines));
        w.stop();
        keep(c);
    }));
    for (const stage_timer& stage : conversion_stages()) {
        show(measure(o, stage.name, [&](stopwatch& w) {
            auto state = stage.prepare_conversion(*loaded, *waves);
            w.start();
            stage.run(state);
            w.stop();
        }));
    }
    show(measure(o, "write_module", [&](stopwatch& w) {
        w.start();
        const auto b = write_module(*converted);
        w.stop();
        keep(b);
    }));
    const byte_buffer module_bytes = *write_module(*converted);
    show(measure(o, "replace_file (write, fsync, rename)", [&](stopwatch& w) {
        w.start();
        const checked written = replace_file(f.module.string(), module_bytes.bytes());
        w.stop();
        if (!written) throw std::runtime_error("cannot write " + f.module.string() + ": " + written.reason());
    }));
    const std::vector<std::string> args{"-w", f.waveset.string(), f.song.string(), f.module.string()};
    show(measure(o, "whole run in process (run_driver)", [&](stopwatch& w) {
        const quiet_stdout quiet;
        w.start();
        const int status = run_driver_with(args);
        w.stop();
        if (status != 0) throw std::runtime_error("run_driver failed");
    }));
    show(measure(o, "floor in process (read + std::sort)", [&](stopwatch& w) {
        w.start();
        const std::uint64_t wave_sum = floor_read_waveset(f.waveset);
        const auto events = floor_run(f.song);
        w.stop();
        keep(wave_sum);
        keep(events);
    }));
    show(measure_processes(o, {"listing, process (ddm2it -s)"}, {listing_command(f)}).front());
}

size_report bench_size(const options& o, workspace& files, const shape_generator& shape, std::int64_t n) {
    const size_files f = files.prepare(shape, n);
    size_report report;
    report.shape = shape.name;
    report.events = n;
    report.file_bytes = f.song_bytes.size() + f.waveset_bytes->size();
    std::printf("\n%s, %s events: song file %.1f MiB, waveset %.1f MiB\n", shape.name.c_str(),
                size_label(n).c_str(), static_cast<double>(f.song_bytes.size()) / (1 << 20),
                static_cast<double>(f.waveset_bytes->size()) / (1 << 20));
    if (o.stages) bench_stages(o, f, n);

    std::vector<std::string> names{"whole run, process (ddm2it)", "floor, process (ddm2it_floor)"};
    std::vector<std::vector<std::string>> commands{convert_command(f),
                                                   {DDM2IT_FLOOR_PATH, f.song.string(), f.waveset.string()}};
    if (o.baseline) {
        names.push_back("whole run, process (baseline)");
        std::vector<std::string> baseline = convert_command(f);
        baseline.front() = *o.baseline;
        baseline.back() = (o.dir / "baseline.it").string();
        commands.push_back(baseline);
    }
    std::vector<std::string> modules;
    for (const std::vector<std::string>& command : commands) {
        if (command.front() != DDM2IT_FLOOR_PATH) modules.push_back(command.back());
    }
    const std::vector<stage_result> processes = measure_processes(o, names, commands, modules);
    for (const stage_result& r : processes) print_stage(r, n);
    if (o.baseline) {
        report.baseline_process = processes[2].median_ns;
        report.baseline_peak_kib = processes[2].peak_kib;
    }
    report.whole_process = processes[0].median_ns;
    report.floor_process = processes[1].median_ns;
    report.whole_cpu = processes[0].cpu_ns;
    report.floor_cpu = processes[1].cpu_ns;
    report.peak_kib = processes[0].peak_kib;
    fs::remove(f.song);
    fs::remove(f.module);
    return report;
}

std::string format(const char* pattern, double a, double b = 0) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

int run_benchmark(const options& o) {
    std::printf("ddm2it benchmark: medians of at least %d runs, %.1f s budget per measurement\n", o.min_runs,
                o.seconds);
    workspace files(o);
    std::vector<size_report> reports;
    for (const shape_generator* shape : o.shapes) {
        for (const std::int64_t n : o.sizes) reports.push_back(bench_size(o, files, *shape, n));
    }

    std::printf("\n%-12s %-6s %12s %12s %6s %6s %9s %9s %9s  %s\n", "shape", "events", "whole run", "floor",
                "ratio", "cpu", "ns/event", "peak MiB", "limit MiB", "targets (ratio, memory)");
    bool met = true;
    for (const size_report& r : reports) {
        const bool fast = r.ratio() <= r.allowed_ratio();
        const bool small = r.peak_mib() <= r.limit_mib();
        met = met && fast && small;
        std::printf("%-12s %-6s %9.3f ms %9.3f ms %6.2f %6.2f %9.2f %9.1f %9.1f  %s %s\n", r.shape.c_str(),
                    size_label(r.events).c_str(), r.whole_process / 1e6, r.floor_process / 1e6, r.ratio(),
                    r.whole_cpu / r.floor_cpu, r.per_event(), r.peak_mib(), r.limit_mib(),
                    fast ? "ok" : format("MISSED (%.1fx)", r.allowed_ratio()).c_str(),
                    small ? "ok" : "MISSED");
    }
    if (o.baseline) {
        std::printf("\n%-12s %-6s %14s %14s %9s %14s %14s\n", "shape", "events", "baseline", "this build",
                    "speed-up", "baseline MiB", "this MiB");
        for (const size_report& r : reports) {
            std::printf("%-12s %-6s %11.3f ms %11.3f ms %8.2fx %14.1f %14.1f\n", r.shape.c_str(),
                        size_label(r.events).c_str(), r.baseline_process / 1e6, r.whole_process / 1e6,
                        r.baseline_process / r.whole_process, static_cast<double>(r.baseline_peak_kib) / 1024,
                        r.peak_mib());
        }
    }

    const auto find = [&](const std::string& shape, std::int64_t n) -> const size_report* {
        for (const size_report& r : reports) {
            if (r.shape == shape && r.events == n) return &r;
        }
        return nullptr;
    };
    const auto target = [&met](const std::string& what, bool reached, const std::string& figures) {
        std::printf("  %-58s %-6s %s\n", what.c_str(), reached ? "ok" : "MISSED", figures.c_str());
        met = met && reached;
    };
    std::printf("\ntargets (wall-clock medians; the table above holds the ratio and memory ones):\n");
    if (const size_report* r = find("song", 10'000'000)) {
        target("song: whole run at 1e7 events within 0.5x of the floor", r->ratio() <= 0.5,
               format("x%.2f", r->ratio()));
    }
    for (const shape_generator* shape : o.shapes) {
        const size_report* small = find(shape->name, 100'000);
        const size_report* large = find(shape->name, 10'000'000);
        if (small == nullptr || large == nullptr) continue;
        const double growth = large->per_event() / small->per_event();
        target(shape->name + ": cost per event from 1e5 to 1e7 grows at most 1.3x", growth <= 1.3,
               format("x%.2f", growth));
    }
    std::printf("targets %s\n", met ? "met" : "NOT met");
    return 0;
}

}  // namespace

}  // namespace ddm2it::bench

int main(int argc, char** argv) {
    try {
        const ddm2it::bench::options o = ddm2it::bench::parse_options(argc, argv);
        return o.checksums || o.verify ? ddm2it::bench::run_checksums(o) : ddm2it::bench::run_benchmark(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ddm2it_bench: %s\n", e.what());
        return 1;
    }
}
