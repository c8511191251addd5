// NativeAudio: the page's way to the shell's native recorder. Inside the
// desktop shell the microphone is recorded natively and comes back as a
// finished WAV file; in a plain browser the bridge reports "not available"
// and the callers use the page's own recorder.
//
// The shell's command bridge (window.vismoShell) may appear after this
// script has run, so it is looked up at every use.
(function () {
  'use strict';

  const SHELL_NAME = 'vismoShell';
  const NOT_AVAILABLE = 'Native audio not available';
  const BADGE_DELAY_MS = 1000;
  const BADGE_LIFETIME_MS = 5000;

  function shellBridge() {
    const shell = window[SHELL_NAME];
    return shell && typeof shell.invoke === 'function' ? shell : null;
  }

  function base64ToBytes(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  const NativeAudio = {
    get available() {
      return shellBridge() !== null;
    },

    async listDevices() {
      const shell = shellBridge();
      if (!shell) return [];
      try {
        const devices = await shell.invoke('list_audio_devices', {});
        return Array.isArray(devices) ? devices : [];
      } catch (error) {
        console.error('🎤 Could not list the audio devices:', error);
        return [];
      }
    },

    async startRecording(deviceId = null) {
      const shell = shellBridge();
      if (!shell) throw new Error(NOT_AVAILABLE);
      try {
        await shell.invoke('start_recording', { deviceId: deviceId });
      } catch (error) {
        console.error('🎤 Native recording did not start:', error);
        throw error;
      }
      console.log('🎤 Native recording started', deviceId === null ? '(default input)' : deviceId);
      return true;
    },

    async stopRecording() {
      const shell = shellBridge();
      if (!shell) throw new Error(NOT_AVAILABLE);
      let wav;
      try {
        wav = await shell.invoke('stop_recording', {});
      } catch (error) {
        console.error('🎤 Native recording did not stop cleanly:', error);
        throw error;
      }
      const bytes = base64ToBytes(wav);
      console.log('🎤 Native recording stopped:', bytes.length, 'bytes of WAV');
      return new Blob([bytes], { type: 'audio/wav' });
    },

    async isRecording() {
      const shell = shellBridge();
      if (!shell) return false;
      try {
        return (await shell.invoke('is_recording', {})) === true;
      } catch (error) {
        console.error('🎤 Could not read the recording state:', error);
        return false;
      }
    },
  };

  // A short-lived badge at the bottom left that says whether the native
  // recorder is there. Availability is read once, when the document has
  // been parsed.
  function showBadge() {
    const shell = window[SHELL_NAME];
    const available = shellBridge() !== null;
    let text;
    if (available) {
      text = '🎤 NATIVE AUDIO OK';
    } else {
      text = '⚠️ WebKit Mode';
      if (shell) text += ' (' + SHELL_NAME + ': ' + Object.keys(shell).join(', ') + ')';
    }
    setTimeout(function () {
      const badge = document.createElement('div');
      badge.id = 'nativeAudioStatusBadge';
      badge.textContent = text;
      Object.assign(badge.style, {
        position: 'fixed',
        bottom: '10px',
        left: '10px',
        padding: '8px 12px',
        borderRadius: '8px',
        fontWeight: 'bold',
        fontSize: '12px',
        color: 'white',
        zIndex: '2147483647',
        background: available ? 'linear-gradient(135deg, #10b981, #059669)' : '#ef4444',
      });
      document.body.appendChild(badge);
      setTimeout(function () {
        badge.remove();
      }, BADGE_LIFETIME_MS);
    }, BADGE_DELAY_MS);
  }

  window.NativeAudio = NativeAudio;
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', showBadge, { once: true });
  } else {
    showBadge();
  }
})();
