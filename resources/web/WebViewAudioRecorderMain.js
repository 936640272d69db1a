// Brelta's hidden recorder page: it hands the recording's audio to the application, chunk by chunk, through
// the web channel object "webViewAudioRecorder".
//
// The page does not capture the microphone itself. The application records it on the sound server that also
// gives it what the computer plays, so that the echo canceller has both on one clock, and hands it to the page
// (the object's audio signal: the recording's id and its next samples in base64, 16-bit little-endian mono).
// The page posts each piece back, in the order it came, as the recording's next chunk: the browser's
// scheduling delays a chunk at most, it never moves a sample.
//
// Messages posted to the application (one argument of the object's post() slot):
//   {event: "data-available", recordingId, sequence, data}     the next chunk of the recording, in base64
//   {event: "data-available", recordingId, sequence?, error}   the recording failed; `error` says why
//   {event: "call-finished", callId, value} / {..., error}      how a call made through breltaPageCall ended
// Chunks of one recording are numbered from 0 and posted strictly in order.
//
// Runs after qwebchannel.js, in the page's own world.
(function () {
    'use strict';

    const HANDLER = 'webViewAudioRecorder';
    // How long a stop waits for the audio the application handed over before it.
    const STOP_WAIT_MS = 10000;

    let bridge = null;
    const waiting = []; // posted before the channel was up

    function post(message) {
        if (bridge)
            bridge.post(message);
        else
            waiting.push(message);
    }

    let current = null;
    // Recordings the application gave up on while their start was still under way: such a start fails
    // instead of taking the audio of nobody's recording.
    const abandoned = new Set();

    function describe(error) {
        if (error && error.name && error.message)
            return error.name + ': ' + error.message;
        return String(error);
    }

    function setStatus(text) {
        const status = document.getElementById('status');
        if (status)
            status.textContent = 'status: ' + text;
    }

    function fail(recording, text) {
        if (recording.failed)
            return;
        recording.failed = true;
        setStatus('failed');
        post({event: 'data-available', recordingId: recording.id, error: text});
    }

    // The application's next piece of the recording `recordingId`.
    function receive(recordingId, data) {
        const recording = current;
        if (!recording || recording.id !== String(recordingId) || recording.failed)
            return;
        ++recording.received;
        if (recording.posts && typeof data === 'string' && data.length > 0) {
            const sequence = recording.sequence++;
            try {
                post({event: 'data-available', recordingId: recording.id, sequence: sequence, data: data});
            } catch (error) {
                fail(recording, 'cannot post chunk ' + sequence + ': ' + describe(error));
            }
        }
        if (recording.expected !== null && recording.received >= recording.expected)
            recording.allReceived();
    }

    new QWebChannel(qt.webChannelTransport, function (channel) {
        bridge = channel.objects[HANDLER];
        bridge.audio.connect(receive);
        for (const message of waiting.splice(0))
            bridge.post(message);
    });

    window.startRecording = async function (postEventOnDataAvailable, recordingId) {
        if (current)
            throw new Error('a recording is already running');
        const id = recordingId === undefined ? '' : String(recordingId);
        if (abandoned.delete(id))
            throw new Error('the recording was abandoned while it started');
        current = {
            id: id,
            posts: postEventOnDataAvailable === true,
            sequence: 0,
            received: 0, // pieces of audio the application handed over
            expected: null, // how many it handed over in all, once it stops
            allReceived: function () {},
            failed: false,
        };
        setStatus('recording');
        return {recordingId: current.id};
    };

    // `handedOver`: how many pieces of audio the application gave this recording; the last chunk is posted once
    // all of them are in (the audio and the calls reach the page by different ways).
    window.stopRecording = async function (handedOver) {
        const recording = current;
        if (!recording)
            throw new Error('no recording is running');
        const startedWait = performance.now();
        if (typeof handedOver === 'number' && recording.received < handedOver) {
            await new Promise(function (resolve) {
                recording.expected = handedOver;
                recording.allReceived = resolve;
                setTimeout(resolve, STOP_WAIT_MS);
            });
        }
        current = null;
        setStatus('idle');
        return {
            recordingId: recording.id,
            chunks: recording.sequence,
            received: recording.received,
            stopWaitedMs: Math.round(performance.now() - startedWait),
        };
    };

    // The application gave up on the start of `recordingId`: nothing more of it is posted.
    window.abandonRecording = async function (recordingId) {
        const id = String(recordingId);
        if (current && current.id === id) {
            current = null;
            setStatus('idle');
            return {recordingId: id, abandoned: 'running'};
        }
        abandoned.add(id);
        return {recordingId: id, abandoned: 'starting'};
    };

    // The application corks its capture while paused: the page only shows it.
    window.pauseRecording = function () {
        if (!current)
            throw new Error('no recording is running');
        setStatus('paused');
        return {recordingId: current.id};
    };

    window.resumeRecording = function () {
        if (!current)
            throw new Error('no recording is running');
        setStatus('recording');
        return {recordingId: current.id};
    };

    // Runs `body` and posts how it ended, once its promise (if any) has settled: the application cannot
    // await a promise through runJavaScript.
    window.breltaPageCall = function (callId, body) {
        Promise.resolve()
            .then(body)
            .then(function (value) {
                post({event: 'call-finished', callId: callId, value: value === undefined ? null : value});
            }, function (error) {
                post({event: 'call-finished', callId: callId, error: describe(error)});
            });
        return true;
    };
})();
