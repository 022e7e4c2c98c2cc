"""Test-only yt-dlp extractors that answer YouTube-shaped addresses from a JSON fixture file.

yt-dlp puts plugin extractors ahead of its own, so these take watch and playlist addresses of
www.youtube.com and music.youtube.com, and nothing reaches the network but the format and
thumbnail addresses the fixture names (the test's server on 127.0.0.1).

The file named by SONGCRATE_FIXTURE holds:
  {"playlists": {"<id>": {"title": "...", "entries": [{"id": "...", "url": "...", "title": "..."}, ...]}},
   "videos": {"<id>": {"title": "...", "artist": "...", ..., "formats": [{"url": "...", "ext": "m4a", ...}],
                       "warn": "message",              # optional: the extraction first warns with this message
                       "fail": "message",              # optional: the extraction fails with this message
                       "formats_only_for_best": true}}} # optional: with any format choice but "best" only a
                                                        # storyboard is offered, so the choice ends in
                                                        # "Requested format is not available"
Playlist entries are passed on as written, except that an entry with an "id" and no "url" gets its
watch address, and an entry with neither is listed without them. Thumbnails without a "preference"
get their list position as one, so yt-dlp keeps them in the fixture's order. Of its own accord yt-dlp
turns a lone "thumbnail" into a one-item "thumbnails" list (and the reverse: "thumbnail" becomes the
last thumbnail's address), names a video without "title" "fixture-video video #<id>", and reports a
failure as "ERROR: [fixture:video] <id>: <message>" and a warning as "WARNING: [fixture:video] <id>: <message>".
When SONGCRATE_FIXTURE_DELAY holds a number, each video extraction first waits that many seconds (the
benchmarks' stand-in for YouTube's page, player and challenge).
When SONGCRATE_FIXTURE_LOG names a file, each extraction appends one JSON line to it:
{"id": ..., "format": <the -f value or null>, "download": <false when only describing>}.
"""
import json
import os
import time

from yt_dlp.extractor.common import InfoExtractor
from yt_dlp.utils import ExtractorError

_HOSTS = r'https?://(?:www\.|music\.)?youtube\.com'


def _fixture():
    with open(os.environ['SONGCRATE_FIXTURE'], encoding='utf-8') as f:
        return json.load(f)


def _log(extractor, item_id):
    path = os.environ.get('SONGCRATE_FIXTURE_LOG')
    if not path:
        return
    params = extractor._downloader.params
    line = {'id': item_id, 'format': params.get('format'), 'download': not params.get('simulate')}
    with open(path, 'a', encoding='utf-8') as f:
        f.write(json.dumps(line) + '\n')


class SongcrateFixturePlaylistIE(InfoExtractor):
    IE_NAME = 'fixture:playlist'
    _VALID_URL = _HOSTS + r'/playlist\?list=(?P<id>[^&#]+)'

    def _real_extract(self, url):
        playlist_id = self._match_id(url)
        _log(self, playlist_id)
        playlist = _fixture().get('playlists', {}).get(playlist_id)
        if playlist is None:
            raise ExtractorError('The playlist does not exist.', expected=True)
        entries = [_listed(entry) for entry in playlist.get('entries', [])]
        return self.playlist_result(entries, playlist_id, playlist.get('title'))


def _listed(entry):
    if 'url' in entry or 'id' in entry:
        return {'_type': 'url', 'ie_key': SongcrateFixtureVideoIE.ie_key(),
                'url': f'https://www.youtube.com/watch?v={entry.get("id")}', **entry}
    # yt-dlp insists on an address for a listed video; an empty nested playlist carries the rest alone.
    return {'_type': 'playlist', 'entries': [], 'extractor': SongcrateFixturePlaylistIE.IE_NAME,
            'extractor_key': SongcrateFixturePlaylistIE.ie_key(), **entry}


class SongcrateFixtureVideoIE(InfoExtractor):
    IE_NAME = 'fixture:video'
    _VALID_URL = _HOSTS + r'/watch\?v=(?P<id>[^&#]+)'

    def _real_extract(self, url):
        video_id = self._match_id(url)
        _log(self, video_id)
        time.sleep(float(os.environ.get('SONGCRATE_FIXTURE_DELAY') or 0))
        video = _fixture().get('videos', {}).get(video_id)
        if video is None:
            raise ExtractorError('Video unavailable', expected=True)
        if 'warn' in video:
            self.report_warning(video['warn'], video_id)
        if 'fail' in video:
            raise ExtractorError(video['fail'], expected=True)
        info = {key: value for key, value in video.items()
                if key not in ('warn', 'fail', 'formats_only_for_best')}
        info['id'] = video_id
        for position, thumbnail in enumerate(info.get('thumbnails') or []):
            thumbnail.setdefault('preference', position)
        if video.get('formats_only_for_best') and self._downloader.params.get('format') != 'best':
            # A storyboard (pictures without sound or video) is what no format choice can pick.
            info['formats'] = [{'format_id': 'sb0', 'url': 'http://127.0.0.1:9/storyboard.mhtml',
                                'ext': 'mhtml', 'protocol': 'mhtml', 'vcodec': 'none', 'acodec': 'none'}]
        return info
