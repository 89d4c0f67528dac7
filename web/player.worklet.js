// The player's audio thread: libopenmpt (from the chiptune3 package) renders
// the module that the page posts, one at a time. Each module's memory is
// given back when the next one comes, so that any number of plays fit.
//
// The page posts { cmd: 'play', bytes } (an ArrayBuffer), 'pause', 'resume',
// { cmd: 'seek', seconds } and 'stop'; this posts { cmd: 'loaded', duration },
// { cmd: 'position', seconds, order, pattern, row } while playing, 'ended'
// once at the end, and { cmd: 'error', message }.
import createLibopenmpt from './vendor/chiptune3/libopenmpt.worklet.js';

const FRAMES = 128;  // what the audio thread asks of process() at a time
const RENDER_STEREO_SEPARATION = 2;

class ModulePlayer extends AudioWorkletProcessor {
    constructor() {
        super();
        this.lib = null;
        this.module = 0;
        this.left = 0;
        this.right = 0;
        this.paused = true;
        this.ended = false;
        this.waiting = [];  // messages come before libopenmpt is loaded
        this.port.onmessage = ({ data }) => (this.lib ? this.handle(data) : this.waiting.push(data));
        createLibopenmpt().then((lib) => {
            this.lib = lib;
            this.left = lib._malloc(4 * FRAMES);
            this.right = lib._malloc(4 * FRAMES);
            for (const data of this.waiting.splice(0)) this.handle(data);
        }, (error) => this.port.postMessage({ cmd: 'error', message: `libopenmpt did not load (${error})` }));
    }

    handle(data) {
        try {
            if (data.cmd === 'play') this.load(data.bytes);
            else if (data.cmd === 'pause') this.paused = true;
            else if (data.cmd === 'resume') this.resume();
            else if (data.cmd === 'seek') this.seek(data.seconds);
            else if (data.cmd === 'stop') this.unload();
        } catch (error) {
            this.unload();
            this.port.postMessage({ cmd: 'error', message: `${error.message ?? error}` });
        }
    }

    unload() {
        if (this.module) this.lib._openmpt_module_destroy(this.module);
        this.module = 0;
        this.paused = true;
    }

    load(buffer) {
        this.unload();
        const lib = this.lib;
        const bytes = new Uint8Array(buffer);
        const file = lib._malloc(Math.max(bytes.length, 1));
        if (file === 0) throw new Error('not enough memory for the module');
        try {
            lib.HEAPU8.set(bytes, file);
            // libopenmpt keeps what it read of the file, not the file.
            this.module = lib._openmpt_module_create_from_memory(file, bytes.length, 0, 0, 0);
        } finally {
            lib._free(file);
        }
        if (this.module === 0) throw new Error('libopenmpt could not read the module');
        lib._openmpt_module_set_repeat_count(this.module, 0);
        lib._openmpt_module_set_render_param(this.module, RENDER_STEREO_SEPARATION, 100);
        this.ended = false;
        this.paused = false;
        this.port.postMessage({ cmd: 'loaded', duration: lib._openmpt_module_get_duration_seconds(this.module) });
    }

    // Resuming after the end starts again from the beginning.
    resume() {
        if (!this.module) return;
        if (this.ended) this.seek(0);
        this.paused = false;
    }

    seek(seconds) {
        if (!this.module) return;
        this.lib._openmpt_module_set_position_seconds(this.module, seconds);
        this.ended = false;
        this.report();
    }

    report() {
        const lib = this.lib;
        this.port.postMessage({
            cmd: 'position',
            seconds: lib._openmpt_module_get_position_seconds(this.module),
            order: lib._openmpt_module_get_current_order(this.module),
            pattern: lib._openmpt_module_get_current_pattern(this.module),
            row: lib._openmpt_module_get_current_row(this.module),
        });
    }

    process(inputs, outputs) {
        if (!this.module || this.paused) return true;
        const [left, right] = outputs[0];
        const lib = this.lib;
        const frames = lib._openmpt_module_read_float_stereo(this.module, sampleRate, left.length, this.left,
                                                             this.right);
        if (frames === 0) {
            this.paused = true;
            this.ended = true;
            this.port.postMessage({ cmd: 'ended' });
            return true;
        }
        left.set(lib.HEAPF32.subarray(this.left / 4, this.left / 4 + frames));
        right.set(lib.HEAPF32.subarray(this.right / 4, this.right / 4 + frames));
        this.report();
        return true;
    }
}

registerProcessor('ddm2it-module-player', ModulePlayer);
