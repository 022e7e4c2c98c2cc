"""Test-only yt-dlp extractors that answer YouTube-shaped addresses from a JSON fixture file.

yt-dlp puts plugin extractors ahead of its own, so these take watch and playlist addresses of
www.youtube.com and music.youtube.com, and nothing reaches the network but the format and
thumbnail addresses the fixture names (the test's server on 127.0.0.1).

The file named by SONGCRATE_FIXTURE holds:
  {"playlists": {"<id>": {"title": "...", "entries": [{"id": "...", "url": "...", "title": "..."}, ...],
                          "playlist_count": 206}},                # optional: the length the listing states
   "videos": {"<id>": {"title": "...", "artist": "...", ..., "formats": [{"url": "...", "ext": "m4a", ...}],
                       "warn": "message",              # optional: the extraction first warns with this message
                       "fail": "message",              # optional: the extraction fails with this message
                       "formats_only_for_best": true,   # optional: with any format choice but "best" only a
                                                        # storyboard is offered, so the choice ends in
                                                        # "Requested format is not available"
                       "refuse": 2}}}                   # optional: the first 2 extractions of the video fail
                                                        # as YouTube's rate limit does
A playlist is also answered at music.youtube.com/browse/VL<id>, which leads to its page as YouTube
Music's does; its listing always names the playlist by its fixture id.
Playlist entries are passed on as written, except that an entry with an "id" and no "url" gets its
watch address, and an entry with neither is listed without them. Thumbnails without a "preference"
get their list position as one, so yt-dlp keeps them in the fixture's order. Of its own accord yt-dlp
turns a lone "thumbnail" into a one-item "thumbnails" list (and the reverse: "thumbnail" becomes the
last thumbnail's address), names a video without "title" "fixture-video video #<id>", and reports a
failure as "ERROR: [fixture:video] <id>: <message>" and a warning as "WARNING: [fixture:video] <id>: <message>".
When SONGCRATE_FIXTURE_DELAY holds a number, each video extraction first waits that many seconds (the
benchmarks' stand-in for YouTube's page, player and challenge).
When SONGCRATE_FIXTURE_LOG names a file, each extraction appends one JSON line to it:
{"id": ..., "format": <the -f value or null>, "download": <false when only describing>}, and each yt-dlp
process that loads the plugin appends {"start": <its process id>}.
"""
import json
import os
import time

from yt_dlp.extractor.common import InfoExtractor
from yt_dlp.utils import ExtractorError

_HOSTS = r'https?://(?:www\.|music\.)?youtube\.com'
_RATE_LIMITED = "This content isn't available, try again later."


def _fixture():
    with open(os.environ['SONGCRATE_FIXTURE'], encoding='utf-8') as f:
        return json.load(f)


def _log(extractor, item_id):
    path = os.environ.get('SONGCRATE_FIXTURE_LOG')
    if not path:
        return
    params = extractor._downloader.params
    line = {'id': item_id, 'format': params.get('format'), 'download': not params.get('simulate'), 'time': time.time()}
    with open(path, 'a', encoding='utf-8') as f:
        f.write(json.dumps(line) + '\n')


def _log_start():
    path = os.environ.get('SONGCRATE_FIXTURE_LOG')
    if path:
        with open(path, 'a', encoding='utf-8') as f:
            f.write(json.dumps({'start': os.getpid()}) + '\n')


_log_start()


def _refused(video_id, times):
    """Counts the video's extractions in a file beside the fixture; true for the first `times` of them."""
    counter = f'{os.environ["SONGCRATE_FIXTURE"]}.tries.{video_id}'
    try:
        with open(counter, encoding='utf-8') as f:
            tries = int(f.read() or 0)
    except FileNotFoundError:
        tries = 0
    with open(counter, 'w', encoding='utf-8') as f:
        f.write(str(tries + 1))
    return tries < times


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
        extra = {'playlist_count': playlist['playlist_count']} if 'playlist_count' in playlist else {}
        return self.playlist_result(entries, playlist_id, playlist.get('title'), **extra)


class SongcrateFixtureBrowseIE(InfoExtractor):
    IE_NAME = 'fixture:browse'
    _VALID_URL = _HOSTS + r'/browse/VL(?P<id>[^&#?/]+)'

    def _real_extract(self, url):
        playlist_id = self._match_id(url)
        return self.url_result(f'https://music.youtube.com/playlist?list={playlist_id}',
                               SongcrateFixturePlaylistIE.ie_key(), playlist_id)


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
        if video.get('refuse') and _refused(video_id, video['refuse']):
            raise ExtractorError(_RATE_LIMITED, expected=True)
        if 'fail' in video:
            raise ExtractorError(video['fail'], expected=True)
        info = {key: value for key, value in video.items()
                if key not in ('warn', 'fail', 'formats_only_for_best', 'refuse')}
        info['id'] = video_id
        for position, thumbnail in enumerate(info.get('thumbnails') or []):
            thumbnail.setdefault('preference', position)
        if video.get('formats_only_for_best') and self._downloader.params.get('format') != 'best':
            # A storyboard (pictures without sound or video) is what no format choice can pick.
            info['formats'] = [{'format_id': 'sb0', 'url': 'http://127.0.0.1:9/storyboard.mhtml',
                                'ext': 'mhtml', 'protocol': 'mhtml', 'vcodec': 'none', 'acodec': 'none'}]
        return info
