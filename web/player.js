// Plays modules through player.worklet.js: one audio context, made at the
// first play, and one module at a time.
//
//   const player = new ModulePlayer({ onLoaded, onPosition, onEnded, onError });
//   await player.play(arrayBuffer);   // then pause(), resume(), seek(seconds)
export class ModulePlayer {
    constructor(handlers) {
        this.handlers = handlers;
        this.node = null;
        this.context = null;
    }

    async start() {
        this.context = new AudioContext();
        try {
            await this.context.audioWorklet.addModule(new URL('./player.worklet.js', import.meta.url));
        } catch (error) {
            this.context.close().catch(() => {});
            throw error;
        }
        this.node = new AudioWorkletNode(this.context, 'ddm2it-module-player', {
            numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
        });
        this.node.port.onmessage = ({ data }) => {
            if (data.cmd === 'loaded') this.handlers.onLoaded?.(data.duration);
            else if (data.cmd === 'position') this.handlers.onPosition?.(data);
            else if (data.cmd === 'ended') this.handlers.onEnded?.();
            else if (data.cmd === 'error') this.handlers.onError?.(data.message);
        };
        this.node.onprocessorerror = () => {
            // The audio thread stopped: the next play starts a new one.
            this.node = null;
            this.context.close().catch(() => {});
            this.handlers.onError?.('the audio thread stopped');
        };
        this.node.connect(this.context.destination);
    }

    async play(bytes) {
        if (!this.node) await this.start();
        await this.context.resume();
        this.node.port.postMessage({ cmd: 'play', bytes }, [bytes]);
    }

    pause() {
        this.node?.port.postMessage({ cmd: 'pause' });
    }

    resume() {
        this.context?.resume();
        this.node?.port.postMessage({ cmd: 'resume' });
    }

    seek(seconds) {
        this.node?.port.postMessage({ cmd: 'seek', seconds });
    }
}
