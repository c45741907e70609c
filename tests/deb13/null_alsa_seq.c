/* An ALSA sequencer with no other clients that never delivers an event, for
   Qtractor, which will not start a session without a sequencer, on machines
   whose kernel has no sound support (no /dev/snd/seq). Preloaded into it:
   every sequencer call that takes the handle is answered here, so alsa-lib
   never sees the handle; the info records are still filled by alsa-lib's own
   setters. */
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

/* The shim's own handle type: alsa-lib never sees it, so its layout is free. The pipe gives the
   handle a descriptor that poll can watch, and nothing in this file ever writes to pipe[1], so the
   read end never becomes ready. next_port and next_queue start at zero from calloc. */
typedef struct null_seq { int pipe[2]; int next_port; int next_queue; } snd_seq_t;
typedef struct snd_seq_client_info snd_seq_client_info_t;
typedef struct snd_seq_port_info snd_seq_port_info_t;
typedef struct snd_seq_event snd_seq_event_t;
/* alsa-lib's record types stay incomplete, since only pointers pass through; opaque_t stands for
   every record the shim accepts and never reads. */
typedef struct opaque opaque_t;

/* The client number reported for this sequencer. snd_seq_get_any_client_info answers only for it,
   so the session sees itself as the sole client. */
enum { OWN_CLIENT = 128 };

/* These setters resolve to the real alsa-lib, so the info records keep its layout without this
   file knowing it. */
void snd_seq_client_info_set_client(snd_seq_client_info_t *, int);
void snd_seq_client_info_set_name(snd_seq_client_info_t *, const char *);
void snd_seq_port_info_set_client(snd_seq_port_info_t *, int);
void snd_seq_port_info_set_port(snd_seq_port_info_t *, int);

/* name, streams and mode are ignored. If calloc or pipe fails, the call returns -ENOMEM whatever
   the cause and leaves *seq unset. */
int snd_seq_open(snd_seq_t **seq, const char *name, int streams, int mode) {
  (void)name; (void)streams; (void)mode;
  snd_seq_t *s = calloc(1, sizeof *s);
  if (!s || pipe(s->pipe) != 0) { free(s); return -ENOMEM; }
  *seq = s;
  return 0;
}
/* Closes both pipe ends and frees the handle, which must not be used afterwards. */
int snd_seq_close(snd_seq_t *s) { close(s->pipe[0]); close(s->pipe[1]); free(s); return 0; }
int snd_seq_client_id(snd_seq_t *s) { (void)s; return OWN_CLIENT; }
int snd_seq_set_client_name(snd_seq_t *s, const char *n) { (void)s; (void)n; return 0; }
/* Ports are numbered 0, 1, 2… in creation order. Deleting one never frees its number for reuse. */
int snd_seq_create_simple_port(snd_seq_t *s, const char *n, unsigned c, unsigned t) { (void)n; (void)c; (void)t; return s->next_port++; }
int snd_seq_delete_simple_port(snd_seq_t *s, int p) { (void)s; (void)p; return 0; }
/* Queues are numbered from zero the same way. */
int snd_seq_alloc_queue(snd_seq_t *s) { return s->next_queue++; }
int snd_seq_free_queue(snd_seq_t *s, int q) { (void)s; (void)q; return 0; }
int snd_seq_control_queue(snd_seq_t *s, int q, int t, int v, snd_seq_event_t *e) { (void)s; (void)q; (void)t; (void)v; (void)e; return 0; }
int snd_seq_drain_output(snd_seq_t *s) { (void)s; return 0; }
int snd_seq_drop_input(snd_seq_t *s) { (void)s; return 0; }
int snd_seq_drop_output(snd_seq_t *s) { (void)s; return 0; }
/* Answers as a non-blocking read of an empty input would: a null event and -EAGAIN. */
int snd_seq_event_input(snd_seq_t *s, snd_seq_event_t **e) { (void)s; *e = 0; return -EAGAIN; }
int snd_seq_event_input_pending(snd_seq_t *s, int f) { (void)s; (void)f; return 0; }
int snd_seq_event_output(snd_seq_t *s, snd_seq_event_t *e) { (void)s; (void)e; return 0; }
/* Returns 1, a positive result, where the other output calls return 0. */
int snd_seq_event_output_direct(snd_seq_t *s, snd_seq_event_t *e) { (void)s; (void)e; return 1; }
int snd_seq_free_event(snd_seq_event_t *e) { (void)e; return 0; }
/* Any client but OWN_CLIENT is unknown, so a lookup of another client fails with -ENOENT. */
int snd_seq_get_any_client_info(snd_seq_t *s, int client, snd_seq_client_info_t *info) {
  (void)s;
  if (client != OWN_CLIENT) return -ENOENT;
  snd_seq_client_info_set_client(info, client);
  snd_seq_client_info_set_name(info, "null");
  return 0;
}
/* No port of any client is ever found by number. */
int snd_seq_get_any_port_info(snd_seq_t *s, int c, int p, snd_seq_port_info_t *i) { (void)s; (void)c; (void)p; (void)i; return -ENOENT; }
/* Fills in any port number asked for, with this client as owner, without checking that the port
   was created. */
int snd_seq_get_port_info(snd_seq_t *s, int port, snd_seq_port_info_t *info) {
  (void)s;
  snd_seq_port_info_set_client(info, OWN_CLIENT);
  snd_seq_port_info_set_port(info, port);
  return 0;
}
int snd_seq_set_port_info(snd_seq_t *s, int p, snd_seq_port_info_t *i) { (void)s; (void)p; (void)i; return 0; }
int snd_seq_get_queue_status(snd_seq_t *s, int q, opaque_t *st) { (void)s; (void)q; (void)st; return 0; }
int snd_seq_get_queue_tempo(snd_seq_t *s, int q, opaque_t *t) { (void)s; (void)q; (void)t; return 0; }
int snd_seq_set_queue_tempo(snd_seq_t *s, int q, opaque_t *t) { (void)s; (void)q; (void)t; return 0; }
int snd_seq_set_queue_timer(snd_seq_t *s, int q, opaque_t *t) { (void)s; (void)q; (void)t; return 0; }
int snd_seq_poll_descriptors_count(snd_seq_t *s, short ev) { (void)s; (void)ev; return 1; }
/* Hands out the pipe's read end and keeps only POLLIN of the requested events. With space 0 it
   writes nothing and returns 0. */
int snd_seq_poll_descriptors(snd_seq_t *s, struct pollfd *fds, unsigned space, short ev) {
  if (space < 1) return 0;
  fds[0].fd = s->pipe[0];
  fds[0].events = ev & POLLIN;
  fds[0].revents = 0;
  return 1;
}
/* Enumeration ends at once: there are no other clients, no ports to list and no subscribers. */
int snd_seq_query_next_client(snd_seq_t *s, snd_seq_client_info_t *i) { (void)s; (void)i; return -ENOENT; }
int snd_seq_query_next_port(snd_seq_t *s, snd_seq_port_info_t *i) { (void)s; (void)i; return -ENOENT; }
int snd_seq_query_port_subscribers(snd_seq_t *s, opaque_t *q) { (void)s; (void)q; return -ENOENT; }
int snd_seq_remove_events(snd_seq_t *s, opaque_t *r) { (void)s; (void)r; return 0; }
int snd_seq_subscribe_port(snd_seq_t *s, opaque_t *p) { (void)s; (void)p; return 0; }
int snd_seq_unsubscribe_port(snd_seq_t *s, opaque_t *p) { (void)s; (void)p; return 0; }
