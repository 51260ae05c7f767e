// Audio files for the workbench (filled in by the next commit).
(function (root, factory) {
    'use strict';
    if (typeof module === 'object' && module.exports) module.exports = factory();
    else root.SoundNormalizerAudio = factory();
})(typeof self !== 'undefined' ? self : this, function () {
    'use strict';
    return {};
});
