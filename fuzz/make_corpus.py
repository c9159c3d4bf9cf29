#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Seeds are small on purpose: a few frame lines in both forms, lower case, wrong lengths,
line-end mixes. Regression cases found by fuzzing live beside them under names of
their own (regress-*) and are not touched here.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def frame(seed=0):
    b = bytearray(143)
    b[0] = 0x8E
    b[19:21] = struct.pack('<H', 513 + seed)             # frame number, positions 20-21
    b[25:49] = b'TAVIK-1 HELLO FROM ORBIT'              # text field, positions 26-49
    b[55] = 0xF6                                        # TX power -10, position 56
    b[57:59] = bytes([0x34, 0x12])                      # raw module state, positions 58-59
    b[72:76] = b'\xff\xff\xff\xff'                      # altitude -1, positions 73-76
    b[127:129] = bytes([0x18, 0xFC])                    # charging power, positions 128-129
    b[142] = seed & 0xFF
    return bytes(b)


def hexline(data, lower=False):
    h = data.hex()
    return h if lower else h.upper()


def write(target, name, content):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(content, str):
        content = content.encode('latin-1')
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(content)


def main():
    bare = hexline(frame(0))
    stamped = '10:15:00 ' + hexline(frame(1))
    lower = '10:15:10 ' + hexline(frame(2), lower=True)
    crlf = '\r\n'

    t = 'fuzz_parse_input'
    write(t, 'empty', '')
    write(t, 'bare', bare)
    write(t, 'timestamped_crlf_end', stamped + crlf)
    write(t, 'lower_case', lower)
    write(t, 'mixed_lines', stamped + crlf + 'not a frame' + crlf + bare + crlf + lower)
    write(t, 'lf_only', bare + '\n' + bare)
    write(t, 'cr_inside', stamped + '\r' + crlf + '\r\n\r')
    write(t, 'lengths_294_296', stamped[:-1] + crlf + stamped + 'F' + crlf + bare[:-1])
    write(t, 'odd_pairs', '8E' + 'ZZ0x&H 8\t1' + '0' * (286 - 13))
    write(t, 'latin1_label', '\xe9\xff:\xb5\x9a\xe0\xf0\xfe' + ' ' + hexline(frame(3), lower=True))
    # Byte 0x01 asks the target to repeat the rest: 120 frames, past the 100 slots.
    write(t, 'repeat_120_frames', b'\x01\x78' + (stamped + crlf).encode())

    t = 'fuzz_hex_value'
    for i, s in enumerate(['8E', '0x8E', '0X8e', '&H8E', '&h7FFFFFFF', '80000000', '1G', 'G1',
                           ' 8 E', '\t0x1\n2', '', '0x', '&H', 'FFFFFFFF', '0x0x8E', 'ff\r1']):
        write(t, 'seed_%02d' % i, s)

    t = 'fuzz_join_hex_dump'
    dump = ['Offset 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F']
    data = frame(0)
    for row in range(0, 48, 16):
        chunk = data[row:row + 16]
        text = ''.join('%02X ' % c for c in chunk)
        dump.append('%04X %s |%s|' % (row, text, ''.join(chr(c) if 32 <= c < 127 else '.' for c in chunk)))
    write(t, 'dump', crlf.join(dump) + crlf)
    write(t, 'no_line_break', dump[1])
    write(t, 'short_lines', 'head' + crlf + '' + crlf + '0000' + crlf + '00000' + crlf + '000000A')
    write(t, 'tabs_lf', 'head\r\n0000 8E\t00 11\n0010 22 33\r\n0020 ' + 'AB ' * 20)

    t = 'fuzz_config'
    # The first byte chooses where the target cuts the text in two.
    write(t, 'sample', '\x10# snapshots\r\nIMAGE_PATH = /home/user/snaps/\r\nSCREENSHOT=yes\r\n')
    write(t, 'hidden', '\x05screenshot = No\nimage_path=c:\\snaps\\=x')
    write(t, 'comments', '\x00#SCREENSHOT=NO\r\n #SCREENSHOT=NO\r\nSCREENSHOT\t=NO\r\nIMAGE_PATH\r')
    write(t, 'empty_values', '\x03IMAGE_PATH=\rSCREENSHOT=\r\n=\r\n')
    write(t, 'latin1', '\xffimage_path = /m\xe9dia/\xff/ \r\nscreenshot= yEs ')
    write(t, 'archive', '\x08ARCHIVE = postgresql://u@h:5432/tavik?sslmode=require \r\narchive=\rArchive =/data/a.sqlite')

    t = 'fuzz_cli_writers'
    # The first byte chooses the chunk sizes.
    write(t, 'crlf', '\x01' + stamped + crlf + bare + crlf)
    write(t, 'lf_cr_mix', '\x07' + lower + '\n' + bare + '\r' + 'junk\r\n\n' + stamped)
    write(t, 'text_field_bytes', '\x2a' + hexline(bytes([0x8E] + [0x22, 0x2C, 0x0D, 0x0A, 0x81, 0x00, 0x7F, 0x9D] * 17 + [0] * 6)))
    write(t, 'long_line', '\x33' + stamped + 'FF' * 10 + '\r\n' + bare)

    t = 'fuzz_line_joiner'
    # The first byte chooses the chunk size.
    h = hexline(frame(4))
    write(t, 'lines', '\x05' + bare + crlf + stamped + '\n' + lower + '\r')
    write(t, 'pieces', '\x10' + '10:15:20 ' + h[:254] + '\n10:15:20 ' + h[254:] + '\n' + h[:100] + '\n' + h[100:200] + '\n' + h[200:] + '\n')
    write(t, 'garbage_between', '\x02' + 'RX ready\r\n' + h[:200] + '\nCRC fail\n' + h[200:] + '\n\x00\xff\n' + bare)
    write(t, 'overshoot', '\x21' + h[:200] + '\n' + h[:200] + '\n' + h[200:] + '\n')

    def kiss(kind, payload):
        body = bytes([kind]) + payload
        return b'\xc0' + body.replace(b'\xdb', b'\xdb\xdd').replace(b'\xc0', b'\xdb\xdc') + b'\xc0'

    t = 'fuzz_kiss_deframer'
    f5 = bytearray(frame(5))
    f5[10:12] = b'\xc0\xdb'
    write(t, 'frames', b'\x03' + kiss(0, frame(0)) + kiss(0, bytes(f5)))
    write(t, 'timestamp', b'\x07' + kiss(9, struct.pack('>Q', 1765600000123)) + kiss(0, frame(1)) + kiss(0, frame(2)))
    write(t, 'garbage', b'\x01noise' + kiss(0, frame(3)) + b'junk\x01' + kiss(0x10, frame(3)) + kiss(0, b'short')
          + b'\xc0\x00\xdb\x01\xc0' + kiss(0, frame(4))[:70])

    t = 'fuzz_mqtt_message'
    import base64
    data = base64.b64encode(frame(6)).decode()
    write(t, 'full', '\x00{"data":"%s","rssi":-118.5,"snr":-7.25,"frequency_error":-1234,"unix_GS_time":1765500000,'
          '"station":"north","crc_error":false}' % data)
    write(t, 'topic_station_usec', '\x01{"data":"%s","usec_time":1765500000123456}' % data.rstrip('='))
    write(t, 'crc_error', '\x00{"data":"%s","crc_error":true}' % data)
    write(t, 'short', '\x02{"data":"jgAA"}')
    write(t, 'not_base64', '\x00{"data":"%%%%"}')
    write(t, 'station_escapes', '\x00{"data":"%s","station":"a\\"b\\\\c\\u0001\\u00e9"}' % data)
    write(t, 'not_json', '\x03{"data":')

    t = 'fuzz_cli_pipeline'
    # Four bytes choose the threads, the batch size, the batches in flight and the chunks.
    write(t, 'one_line_batches', '\x01\x01\x00\x05' + stamped + crlf + 'RSSI -110\r\n' + bare + '\r' + lower + '\n')
    write(t, 'mark_and_cut_mark', '\x02\x40\x41\x09' + '\xef\xbb\xbf' + stamped + crlf + '\xef\xbb' + bare)
    write(t, 'long_line', '\x02\xff\x00\x11' + stamped + 'FF' * 10 + '\r\n' + bare + crlf + stamped)


    t = 'fuzz_source_address'
    # The first byte picks a prefix (its value modulo 5): none, serial:, kiss+tcp://, mqtt://, file:.
    write(t, 'serial', '\x01/dev/ttyUSB0?baud=9600')
    write(t, 'kiss_v6', '\x02[::1]:9000/')
    write(t, 'kiss_default_port', '\x02localhost')
    write(t, 'mqtt_user_credentials', '\x03alice@broker:1884/tinygs/+/+/tele/rx?credentials=/etc/tavik/mqtt')
    write(t, 'mqtt_password', '\x03alice:secret@broker/net/#')
    write(t, 'mqtt_password_with_slash', '\x03me:s3/cr3t@broker/tinygs/+/+/tele/rx')
    write(t, 'mqtt_encoded_user', '\x03me%2Fhome%3Ax@broker/t')
    write(t, 'kiss_v6_unbracketed', '\x02fe80::1')
    write(t, 'file_follow', '\x04/var/log/rx.log?follow')
    write(t, 'whole_text', '\x00kiss+tcp://u:p@h:1/x')
    write(t, 'upper_case_scheme', '\x00MQTT://broker/t')
    write(t, 'unknown_scheme', '\x00kiss://u:p@127.0.0.1:8001')

    t = 'fuzz_time_text'
    # Even first byte: a time text; odd: two bytes of date, then labels one per line.
    write(t, 'date', '\x00' + '2026-12-13')
    write(t, 'minutes_space', '\x02' + '2026-02-28 23:59')
    write(t, 'seconds_z', '\x04' + '2024-02-29T00:00:07Z')
    write(t, 'milliseconds', '\x06' + '9999-12-31t23:59:59.999z')
    write(t, 'one_fraction_digit', '\x08' + '1970-01-01T00:00:00.5')
    write(t, 'not_a_date', '\x0a' + '2026-02-29T25:61')
    write(t, 'labels_over_midnight', '\x01\x10\x27' + '\n'.join(['23:59:58', '23:59:59', '', '00:00:01', 'junk', '11:59:59', '00:00:00', '12:00:01']))
    write(t, 'labels_back_12h', '\x03\x00\x00' + '\n'.join(['12:00:00', '00:00:00', '23:59:59', '11:59:58', '24:00:00']))

    t = 'fuzz_archive_url'
    # The first byte picks a prefix (modulo 6): postgresql://, postgres://, a URL up to its
    # '?', none (a SQLite path), or a URL with a password in its user info or its query.
    write(t, 'plain', '\x00tavik@db.example:5432/tavik')
    write(t, 'short_scheme', '\x01/tavik?sslmode=require')
    write(t, 'quotes_spaces', '\x02application_name=it%27s%20a%20back%5Cslash&options=-c%20search_path%3Dpublic')
    write(t, 'value_naming_another_key', '\x02application_name=x%20dbname%3Dpostgres')
    write(t, 'semicolon', '\x02application_name=a%3Bb')
    write(t, 'bad_key', '\x02application_name%20host=x')
    write(t, 'password', '\x00me:secret@h/db')
    write(t, 'sqlite_path', '\x03/home/user/.local/share/tavik/archive.sqlite')
    write(t, 'socket_folder', '\x00bob@%2Ftmp%2Fpg:5432/club')
    write(t, 'hosts', '\x00u@h1:5432,h2:5433/db?dbname=club2')
    write(t, 'secret_user_info', '\x04@127.0.0.1:5432/club')
    write(t, 'secret_with_slash', '\x04/word@h/db')
    write(t, 'secret_in_query', '\x05&sslmode=require')
    write(t, 'requiressl', '\x02requiressl=1')

    t = 'fuzz_limits_file'
    write(t, 'readme_example', '# comment\r\nBattery Volt = red <6000, yellow 6000..6800, red >8400\r\n'
          'BRK Temp     = yellow >=40, red >=60\r\n')
    write(t, 'problems', 'battery volt = red <=6000\nBatery Volt = red <1\r; x\nMS Temp = red 7..6\nBRK Temp = blue >1\n'
          'BRK Temp = red >-1.5e3\nBRK Temp = red >1\nMS Temp =\n')
    write(t, 'bounds', 'SES PMM Temp = red <0, yellow 0..5, red -0.5..0.25, yellow >=1e-3')

    t = 'fuzz_text_receptions'
    # Two bytes of date (days from 2000-01-01, low byte first), then the pasted text.
    date = '\x10\x27'
    write(t, 'over_midnight', date + crlf.join(['23:59:58 ' + hexline(frame(0)), bare, '00:00:03 ' + hexline(frame(1), lower=True),
                                                 '1x:00:00 ' + hexline(frame(2)), '12:00:04 ' + hexline(frame(3))]))
    write(t, 'back_twelve_hours', date + crlf.join(['12:00:00 ' + hexline(frame(0)), '00:00:00 ' + hexline(frame(1)),
                                                    '23:59:59 ' + hexline(frame(2)), 'not a frame', '']))
    write(t, 'labels_unusable', '\x00\x00' + crlf.join(['24:00:00 ' + hexline(frame(4)), '\xe9\xe9:\xe9\xe9:\xe9\xe9 ' + hexline(frame(5))]))

    t = 'fuzz_config_rewrite'
    # The first byte picks the key (modulo 3): RECEIVE_SOURCE, IMAGE_PATH, archive; then the
    # value up to a NUL, then the text.
    write(t, 'replace_crlf', '\x00mqtt://h:1/t\x00IMAGE_PATH=/a/\r\nreceive_source = old\r\n# note\r\n')
    write(t, 'lone_cr', '\x00file:x\x00RECEIVE_SOURCE=old\rIMAGE_PATH=/a/\rSCREENSHOT=NO\r')
    write(t, 'append_no_end', '\x01/snaps/\x00ARCHIVE=/data/b\xe4nd.sqlite')
    write(t, 'mark_and_lookalikes', '\x02postgresql://h/db\x00\xef\xbb\xbfarchive=/a\n#ARCHIVE=/b\nARCHIVE\n\tARCHIVE=/c\nARCHIVES=/d')
    write(t, 'value_with_break', '\x00file:/x\rIMAGE_PATH=/evil/\x00A=1\n')
    write(t, 'value_with_spaces', '\x01 /a/ \x00IMAGE_PATH=/b/\n')

    t = 'fuzz_mqtt_credentials'
    write(t, 'lf', 'alice\nsecret-word\n')
    write(t, 'crlf_spaces', 'alice\r\nsecret word \r\nmore\r\n')
    write(t, 'lone_cr', 'alice\rsecret\r')
    write(t, 'no_password', 'alice')
    write(t, 'no_user', '\nsecret\n')
    write(t, 'nul', 'alice\nsec\x00ret\n')

if __name__ == '__main__':
    main()
