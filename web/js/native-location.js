// NativeLocation: the page's way to the shell's native position service.
// It answers in the shape of the Geolocation API, so the geo beacons treat
// a native position and a browser position alike. In a plain browser it
// reports "not available" and the callers use navigator.geolocation.
//
// The shell's command bridge (window.vismoShell) may appear after this
// script has run, so it is looked up at every use.
(function () {
  'use strict';

  const NOT_AVAILABLE = 'Native location not available';

  function shellBridge() {
    const shell = window.vismoShell;
    return shell && typeof shell.invoke === 'function' ? shell : null;
  }

  const NativeLocation = {
    get available() {
      return shellBridge() !== null;
    },

    async getLocation() {
      const shell = shellBridge();
      if (!shell) throw new Error(NOT_AVAILABLE);
      let reading;
      try {
        reading = await shell.invoke('get_location', {});
      } catch (error) {
        // The plain error text, passed on as it came.
        console.error('📍 Native location failed:', error);
        throw error;
      }
      console.log('📍 Native location:', reading);
      return {
        coords: {
          latitude: reading.latitude,
          longitude: reading.longitude,
          accuracy: reading.accuracy,
          altitude: reading.altitude,
          altitudeAccuracy: null,
          heading: null,
          speed: null,
        },
        timestamp: reading.timestamp,
      };
    },

    async checkPermission() {
      const shell = shellBridge();
      if (!shell) return 'unavailable';
      try {
        return await shell.invoke('check_location_permission', {});
      } catch (error) {
        console.error('📍 Could not read the location permission:', error);
        return 'error';
      }
    },

    async requestPermission() {
      const shell = shellBridge();
      if (!shell) return false;
      try {
        return (await shell.invoke('request_location_permission', {})) === true;
      } catch (error) {
        console.error('📍 Could not ask for the location permission:', error);
        return false;
      }
    },
  };

  function reportAvailability() {
    console.log(
      NativeLocation.available ? '📍 Native location available' : '📍 Native location not available (browser mode)'
    );
  }

  window.NativeLocation = NativeLocation;
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', reportAvailability, { once: true });
  } else {
    reportAvailability();
  }
})();
